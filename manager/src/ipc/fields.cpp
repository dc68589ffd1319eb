/*
 * Holds the non-template helpers behind the field tables of fields.hpp. They build the readers'
 * messages, read one field value per type, convert nlohmann values into reader trees, and write
 * values in compact and debug form. Each read_value returns nullopt on success or the fault's
 * message, and on a fault its out-parameter may already be changed. read_members and read_elements
 * therefore stop at the first message.
 */
#include "ipc/fields.hpp"

#include <fmt/format.h>

#include "error.hpp"

namespace stashel::ipc::detail {

namespace {

// The wording of the unsigned 64-bit kind in "expected ..." texts.
constexpr std::string_view unsigned_kind = "u64";

} // namespace

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// Singular only for exactly one: 1 gives "1 element", while 0 and 7 give "0 elements" and "7
// elements".
std::string element_count(std::size_t count) { return fmt::format("{} element{}", count, count == 1 ? "" : "s"); }

std::string with_elements(std::string_view what, std::size_t count) {
    return fmt::format("{} with {}", what, element_count(count));
}

// Only a JSON string is accepted; numbers, booleans and null are not turned into text.
std::optional<std::string> read_value(const json::Value& value, std::string& out) {
    if (const std::string* text = value.string()) {
        out = *text;
        return std::nullopt;
    }
    return json::invalid_type(value, "a string");
}

std::optional<std::string> read_value(const json::Value& value, bool& out) {
    if (const bool* flag = std::get_if<bool>(&value.data)) {
        out = *flag;
        return std::nullopt;
    }
    return json::invalid_type(value, "a boolean");
}

// A value of kind Int is reported as a wrong value of the right type, anything else as a wrong
// type. Since from_nlohmann keeps non-negative integers in the unsigned slot, only negatives reach
// Int from there.
std::optional<std::string> read_value(const json::Value& value, std::uint64_t& out) {
    if (const std::uint64_t* number = std::get_if<std::uint64_t>(&value.data)) {
        out = *number;
        return std::nullopt;
    }
    if (value.kind() == json::Value::Kind::Int)
        return json::invalid_value(value, unsigned_kind);
    return json::invalid_type(value, unsigned_kind);
}

// Elements are read into a local vector, so out is left as it was when any element fails. The
// message names no index, and read_members places it at the array as a whole.
std::optional<std::string> read_value(const json::Value& value, std::vector<std::string>& out) {
    const json::Array* elements = value.array();
    if (!elements)
        return json::invalid_type(value, "a sequence");
    std::vector<std::string> texts;
    texts.reserve(elements->size());
    for (const json::Value& element : *elements) {
        // Reads straight into a new last element, which avoids a copy per string.
        if (auto message = read_value(element, texts.emplace_back()))
            return message;
    }
    out = std::move(texts);
    return std::nullopt;
}

// Null clears the optional. Any other value must be a string, and a failed read leaves out engaged
// with an empty string.
std::optional<std::string> read_value(const json::Value& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return std::nullopt;
    }
    return read_value(value, out.emplace());
}

// Any non-null value is kept as a generic value, so this overload never reports a fault.
std::optional<std::string> read_value(const json::Value& value, std::optional<nlohmann::json>& out) {
    if (value.is_null())
        out.reset();
    else
        out = value.to_nlohmann();
    return std::nullopt;
}

// The tree's positions stay at their defaults because no text was parsed. Nested values are
// converted recursively.
json::Value from_nlohmann(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    json::Value out;
    switch (value.type()) {
    case Type::boolean: out.data = value.get<bool>(); break;
    case Type::number_unsigned: out.data = value.get<std::uint64_t>(); break;
    case Type::number_integer: {
        auto number = value.get<std::int64_t>();
        // Non-negative signed numbers move to the unsigned slot so that the u64 reader accepts
        // them. For example, 5 stored as number_integer becomes unsigned 5, while -5 stays signed.
        if (number >= 0)
            out.data = static_cast<std::uint64_t>(number);
        else
            out.data = number;
        break;
    }
    case Type::number_float: out.data = value.get<double>(); break;
    case Type::string: out.data = value.get<std::string>(); break;
    case Type::array: {
        auto elements = std::make_shared<json::Array>();
        elements->reserve(value.size());
        for (const auto& element : value)
            elements->push_back(from_nlohmann(element));
        out.data = std::move(elements);
        break;
    }
    case Type::object: {
        auto members = std::make_shared<json::Object>();
        members->reserve(value.size());
        // Members follow the nlohmann object's iteration order; each key_end is left default.
        for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>())
            members->push_back(json::Member{key, {}, from_nlohmann(member)});
        out.data = std::move(members);
        break;
    }
    case Type::null:
    case Type::binary:
    // These three leave out as default-constructed.
    case Type::discarded: break;
    }
    return out;
}

void append_value(std::string& out, const std::string& value) { append_json_string(out, value); }

void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }

// Plain decimal digits with no quotes.
void append_value(std::string& out, std::uint64_t value) { fmt::format_to(std::back_inserter(out), "{}", value); }

void append_value(std::string& out, const std::vector<std::string>& value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i != 0)
            out += ',';
        append_json_string(out, value[i]);
    }
    out += ']';
}

void append_value(std::string& out, const nlohmann::json& value) { append_json(out, value); }

std::string debug_value(const std::string& value) { return debug_quote(value); }

std::string debug_value(bool value) { return value ? "true" : "false"; }

std::string debug_value(std::uint64_t value) { return fmt::format("{}", value); }

// Elements are separated by ", " and each one is quoted by debug_quote, for example ["a", "b"].
std::string debug_value(const std::vector<std::string>& value) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += debug_quote(value[i]);
    }
    out += ']';
    return out;
}

} // namespace stashel::ipc::detail
