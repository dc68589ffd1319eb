#pragma once

// The one description of a protocol record's fields (name, member, whether
// it may be absent) from which its compact writer, debug text, generic JSON
// value and reader are all derived, so the four can never disagree on names
// or order. Internal to the ipc module.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/framing.hpp"
#include "support/json_reader.hpp"

namespace stashel::ipc::detail {

namespace json = support::json;

enum class Presence {
    Required,   // must be present in both forms
    Defaulted,  // may be absent (keeps its default) and left off the end of the array form
    Optional,   // may be absent or null in the object form; positional in the array form; left out when written
};

template <class Record, class Type>
struct Field {
    std::string_view name;
    Type Record::*member;
    Presence presence;
};

template <class Record, class Type>
constexpr Field<Record, Type> field(std::string_view name, Type Record::*member,
                                    Presence presence = Presence::Required) {
    return {name, member, presence};
}

template <class Tuple, class F>
void for_each_field(const Tuple& fields, F&& f) {
    std::apply([&](const auto&... each) {
        std::size_t index = 0;
        (f(each, index++), ...);
    }, fields);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Messages of the readers.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);
// "1 element", "7 elements".
std::string element_count(std::size_t count);
// "{what} with 1 element", "{what} with 7 elements".
std::string with_elements(std::string_view what, std::size_t count);

// Each reads one field value of its type, or gives the fault's message.
std::optional<std::string> read_value(const json::Value& value, std::string& out);
std::optional<std::string> read_value(const json::Value& value, bool& out);
std::optional<std::string> read_value(const json::Value& value, std::uint64_t& out);
std::optional<std::string> read_value(const json::Value& value, std::vector<std::string>& out);
std::optional<std::string> read_value(const json::Value& value, std::optional<std::string>& out);
std::optional<std::string> read_value(const json::Value& value, std::optional<nlohmann::json>& out);

// A generic value as a reader tree (positions all zero), so that records in
// a reply's data are read by the same rules as the lines themselves.
json::Value from_nlohmann(const nlohmann::json& value);

// Reads the members of an object into `record` (which holds the defaults),
// skipping `skip_key`. A fault of a member carries the end of its key
// (duplicate) or where the reader stood at its value; a missing field
// carries `object_end`.
template <class Record, class Tuple>
std::expected<void, json::ReadError> read_members(const json::Object& members, json::Position object_end,
                                                  const Tuple& fields, Record& record,
                                                  std::optional<std::string_view> skip_key = std::nullopt) {
    std::array<bool, std::tuple_size_v<Tuple>> seen{};
    std::optional<json::ReadError> fault;
    for (const json::Member& member : members) {
        if (skip_key && member.key == *skip_key)
            continue;
        for_each_field(fields, [&](const auto& f, std::size_t index) {
            if (fault || f.name != member.key)
                return;
            if (seen[index]) {
                fault = json::ReadError{duplicate_field(f.name), member.key_end};
                return;
            }
            seen[index] = true;
            if (auto message = read_value(member.value, record.*f.member))
                fault = json::ReadError{std::move(*message), json::type_fault_position(member.value)};
        });
        if (fault)
            return std::unexpected(std::move(*fault));
    }
    for_each_field(fields, [&](const auto& f, std::size_t index) {
        if (!fault && !seen[index] && f.presence == Presence::Required)
            fault = json::ReadError{missing_field(f.name), object_end};
    });
    if (fault)
        return std::unexpected(std::move(*fault));
    return {};
}

// Reads positional fields into `record`. Too few elements fail with
// "invalid length {n}, expected {expected}" at `array_end`; elements beyond
// the fields are the caller's to judge.
template <class Record, class Tuple>
std::expected<void, json::ReadError> read_elements(std::span<const json::Value> elements, json::Position array_end,
                                                   std::string_view expected, const Tuple& fields,
                                                   Record& record) {
    std::optional<json::ReadError> fault;
    for_each_field(fields, [&](const auto& f, std::size_t index) {
        if (fault)
            return;
        if (index >= elements.size()) {
            if (f.presence != Presence::Defaulted)
                fault = json::ReadError{invalid_length(elements.size(), expected), array_end};
            return;
        }
        if (auto message = read_value(elements[index], record.*f.member))
            fault = json::ReadError{std::move(*message), json::type_fault_position(elements[index])};
    });
    if (fault)
        return std::unexpected(std::move(*fault));
    return {};
}

void append_value(std::string& out, const std::string& value);
void append_value(std::string& out, bool value);
void append_value(std::string& out, std::uint64_t value);
void append_value(std::string& out, const std::vector<std::string>& value);
void append_value(std::string& out, const nlohmann::json& value);

template <class T>
void append_member(std::string& out, std::string_view name, const T& value) {
    if (out.back() != '{')
        out += ',';
    out += '"';
    out += name;  // field names are plain ASCII identifiers
    out += "\":";
    append_value(out, value);
}

// Appends ,"name":value for each field (no comma right after the opening
// brace); absent optional fields are left out.
template <class Record, class Tuple>
void append_members(std::string& out, const Tuple& fields, const Record& record) {
    for_each_field(fields, [&](const auto& f, std::size_t) {
        const auto& value = record.*f.member;
        if constexpr (IsOptional<std::remove_cvref_t<decltype(value)>>::value) {
            if (value)
                append_member(out, f.name, *value);
        } else {
            append_member(out, f.name, value);
        }
    });
}

// {"tag_key":"tag",field...}: a tagged union alternative in compact form.
template <class Record, class Tuple>
std::string tagged_object(std::string_view tag_key, std::string_view tag, const Tuple& fields, const Record& record) {
    std::string out = "{\"";
    out += tag_key;
    out += "\":";
    append_json_string(out, tag);
    append_members(out, fields, record);
    out += '}';
    return out;
}

std::string debug_value(const std::string& value);
std::string debug_value(bool value);
std::string debug_value(std::uint64_t value);
std::string debug_value(const std::vector<std::string>& value);

// Name { field: value, ... }, or the name alone for a record without fields.
template <class Record, class Tuple>
std::string debug_text(std::string_view name, const Tuple& fields, const Record& record) {
    std::string out(name);
    if constexpr (std::tuple_size_v<Tuple> != 0) {
        out += " {";
        for_each_field(fields, [&](const auto& f, std::size_t index) {
            out += index == 0 ? " " : ", ";
            out += f.name;
            out += ": ";
            out += debug_value(record.*f.member);
        });
        out += " }";
    }
    return out;
}

// The record as a generic object; absent optional fields are left out.
template <class Record, class Tuple>
nlohmann::json to_generic(const Tuple& fields, const Record& record) {
    nlohmann::json::object_t object;
    for_each_field(fields, [&](const auto& f, std::size_t) {
        const auto& value = record.*f.member;
        if constexpr (IsOptional<std::remove_cvref_t<decltype(value)>>::value) {
            if (value)
                object.emplace(f.name, *value);
        } else {
            object.emplace(f.name, value);
        }
    });
    return nlohmann::json(std::move(object));
}

} // namespace stashel::ipc::detail
