/*
 * Turns configuration text into a Config. read_config runs the whole read on a thread sized by
 * run_with_stack_for, parse_document builds the TOML table, and read_root walks its top-level keys
 * in document order, handing each known section to read_section. A section written as a table
 * fills fields by key name, and one written as an array fills them by position; unknown keys and
 * sections are skipped. Each field's member pointer selects the read_value overload that checks
 * the node's type and stores the value. The first failure stops the read, and its message, span
 * and key path are rendered by reader_message, so no partly filled Config is returned.
 */
#include "config/reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <sstream>
#include <variant>

#include <fmt/format.h>

#include "config/document.hpp"

namespace stashel::config {

namespace {

using std::filesystem::path;
using KeyPath = std::vector<std::string>;

// A failed step: its message, where in the text it points, and the key path that reader_message
// shows when that position is unknown.
struct Failure {
    std::string message;
    TextSpan at;
    KeyPath key_path;
};
using Step = std::expected<void, Failure>;

// Makes a float always read as one: fmt prints 3.0 as "3", so ".0" is appended to give "3.0".
// Values such as 1.5 or 1e+20 already hold '.' or 'e' and stay as they are, and inf and nan are
// left untouched.
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// Prints the date, time or date-time through toml++'s stream operator and wraps it in backticks,
// e.g. "datetime `…`".
template <class T>
std::string datetime_text(const toml::value<T>& value) {
    std::ostringstream out;
    out << value;
    return fmt::format("datetime `{}`", out.str());
}

// The kind and value found, as the type errors name them.
std::string found(const toml::node& node) {
    // Each kind names itself the way the error messages read, e.g. an integer 7 gives "integer
    // `7`"; strings go through debug_quote instead of backticks, and arrays and tables give no
    // value.
    switch (node.type()) {
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: return fmt::format("float `{}`", float_text(node.as_floating_point()->get()));
    case toml::node_type::string: return fmt::format("string {}", debug_quote(node.as_string()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::date: return datetime_text(*node.as_date());
    case toml::node_type::time: return datetime_text(*node.as_time());
    case toml::node_type::date_time: return datetime_text(*node.as_date_time());
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::none: break;
    }
    // Reached for node_type::none and for any type value outside the switch.
    return "nothing";
}

// Placed at the value, or at its key when the value has no position.
Failure failure_at(const toml::node& node, const toml::key* key, std::string message, const KeyPath& key_path) {
    TextSpan at = span_of(node.source());
    if (at.line == 0 && key)
        at = span_of(key->source());
    return {std::move(message), at, key_path};
}

// For example, 5 where a boolean is wanted gives "invalid type: integer `5`, expected a boolean".
Failure invalid_type(const toml::node& node, const toml::key* key, std::string_view expected, const KeyPath& key_path) {
    return failure_at(node, key, fmt::format("invalid type: {}, expected {}", found(node), expected), key_path);
}

// Only a TOML boolean passes; 0, 1 or the string "true" are type errors.
Step read_value(const toml::node& node, const toml::key* key, bool& out, const KeyPath& key_path) {
    const auto* value = node.as_boolean();
    if (!value)
        return std::unexpected(invalid_type(node, key, "a boolean", key_path));
    out = value->get();
    return {};
}

// Takes any non-negative TOML integer. Because toml++ integers are signed 64-bit, the cast cannot
// overflow, and -1 fails as an invalid value instead of wrapping. Floats such as 1.0 fail as
// invalid type.
Step read_value(const toml::node& node, const toml::key* key, std::uint64_t& out, const KeyPath& key_path) {
    constexpr std::string_view expected = "an unsigned integer";
    const auto* value = node.as_integer();
    if (!value)
        return std::unexpected(invalid_type(node, key, expected, key_path));
    if (value->get() < 0)
        return std::unexpected(failure_at(
            node, key, fmt::format("invalid value: integer `{}`, expected {}", value->get(), expected), key_path));
    out = static_cast<std::uint64_t>(value->get());
    return {};
}

Step read_value(const toml::node& node, const toml::key* key, std::string& out, const KeyPath& key_path) {
    const auto* value = node.as_string();
    if (!value)
        return std::unexpected(invalid_type(node, key, "a string", key_path));
    out = value->get();
    return {};
}

// Any TOML string is kept as the path exactly as written, with no check on its form; a non-string
// names "a path" in its error.
Step read_value(const toml::node& node, const toml::key* key, std::optional<path>& out, const KeyPath& key_path) {
    const auto* value = node.as_string();
    if (!value)
        return std::unexpected(invalid_type(node, key, "a path", key_path));
    out = path(value->get());
    return {};
}

// Collects into a local vector so that out is only replaced once every element has passed. A bad
// element i fails with the key path extended by "i" and no key, so it is placed at the element
// itself.
Step read_value(const toml::node& node, const toml::key* key, std::vector<std::string>& out, const KeyPath& key_path) {
    const auto* array = node.as_array();
    if (!array)
        return std::unexpected(invalid_type(node, key, "an array of strings", key_path));
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& element = (*array)[i];
        const auto* text = element.as_string();
        if (!text) {
            KeyPath element_path = key_path;
            element_path.push_back(std::to_string(i));
            return std::unexpected(invalid_type(element, nullptr, "a string", element_path));
        }
        texts.push_back(text->get());
    }
    out = std::move(texts);
    return {};
}

// Binds a key name to one member of Record; the variant alternative that holds the member decides
// which read_value overload is used.
template <class Record>
struct Field {
    std::string_view name;
    std::variant<bool Record::*, std::uint64_t Record::*, std::string Record::*, std::optional<path> Record::*,
                 std::vector<std::string> Record::*>
        member;
};

// Fields in declaration order: the order of a section written as an array.
const std::array<Field<HistoryConfig>, 3> history_fields{{
    {"max_entries", &HistoryConfig::max_entries},
    {"persist", &HistoryConfig::persist},
    {"persist_path", &HistoryConfig::persist_path},
}};

// The order must match BehaviorConfig's declarations, because the array form fills by index:
// element 4 sets min_length.
const std::array<Field<BehaviorConfig>, 9> behavior_fields{{
    {"watch_primary", &BehaviorConfig::watch_primary},
    {"watch_clipboard", &BehaviorConfig::watch_clipboard},
    {"deduplicate", &BehaviorConfig::deduplicate},
    {"ignore_empty", &BehaviorConfig::ignore_empty},
    {"min_length", &BehaviorConfig::min_length},
    {"max_length", &BehaviorConfig::max_length},
    {"max_image_size", &BehaviorConfig::max_image_size},
    {"poll_interval_ms", &BehaviorConfig::poll_interval_ms},
    {"primary_debounce_ms", &BehaviorConfig::primary_debounce_ms},
}};

const std::array<Field<FilterConfig>, 2> filter_fields{{
    {"ignore_patterns", &FilterConfig::ignore_patterns},
    {"ignore_classes", &FilterConfig::ignore_classes},
}};

const std::array<Field<DaemonConfig>, 3> daemon_fields{{
    {"socket_path", &DaemonConfig::socket_path},
    {"log_level", &DaemonConfig::log_level},
    {"log_file", &DaemonConfig::log_file},
}};

// std::visit hands the concrete member pointer to a generic lambda, so out.*member has the
// member's own type and overload resolution picks the matching read_value.
template <class Record>
Step read_field(const Field<Record>& field, const toml::node& node, const toml::key* key, Record& out,
                const KeyPath& key_path) {
    return std::visit([&](auto member) { return read_value(node, key, out.*member, key_path); }, field.member);
}

// A table's entries in document order (the table itself keeps them sorted).
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    entries.reserve(table.size());
    for (const auto& [key, value] : table)
        entries.emplace_back(&key, &value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

// A table fills known keys in document order and skips unknown ones. An array fills fields by
// position. Anything else fails, naming the record as expected, e.g. "struct HistoryConfig".
template <class Record, std::size_t N>
Step read_section(const toml::node& node, const toml::key& key, std::string_view record,
                  const std::array<Field<Record>, N>& fields, Record& out) {
    KeyPath section_path{std::string(key.str())};
    if (const toml::table* table = node.as_table()) {
        for (const auto& [field_key, value] : in_document_order(*table)) {
            auto field = std::find_if(fields.begin(), fields.end(),
                                      [&](const auto& f) { return f.name == field_key->str(); });
            if (field == fields.end())
                continue;
            KeyPath value_path = section_path;
            value_path.emplace_back(field_key->str());
            if (auto step = read_field(*field, *value, field_key, out, value_path); !step)
                return step;
        }
        return {};
    }
    if (const toml::array* array = node.as_array()) {
        // Extra elements are ignored and missing ones keep their defaults. For example, history =
        // [500, false] sets max_entries to 500 and persist to false and leaves persist_path unset;
        // a fourth element would be dropped.
        for (std::size_t i = 0; i < std::min(N, array->size()); ++i) {
            KeyPath value_path = section_path;
            value_path.push_back(std::to_string(i));
            if (auto step = read_field(fields[i], (*array)[i], nullptr, out, value_path); !step)
                return step;
        }
        return {};
    }
    return std::unexpected(invalid_type(node, &key, record, section_path));
}

Step read_root(const toml::table& root, Config& config) {
    for (const auto& [key, value] : in_document_order(root)) {
        std::string_view name = key->str();
        // A default-constructed Step is success, so top-level keys other than the four sections
        // pass through unread.
        Step step;
        if (name == "history")
            step = read_section(*value, *key, "struct HistoryConfig", history_fields, config.history);
        else if (name == "behavior")
            step = read_section(*value, *key, "struct BehaviorConfig", behavior_fields, config.behavior);
        else if (name == "filters")
            step = read_section(*value, *key, "struct FilterConfig", filter_fields, config.filters);
        else if (name == "daemon")
            step = read_section(*value, *key, "struct DaemonConfig", daemon_fields, config.daemon);
        if (!step)
            return step;
    }
    return {};
}

// The braces are doubled because fmt would otherwise treat them as a placeholder; the debug text
// reads TomlError { message: "…" }.
Error toml_error(std::string message) {
    std::string debug = fmt::format("TomlError {{ message: {} }}", debug_quote(message));
    return Error::toml_parse(FacilityError{.message = std::move(message), .debug = std::move(debug), .causes = {}});
}

// Parse failures arrive already formatted. Read failures are formatted here because the original
// text is needed to draw the source line and caret.
std::expected<Config, Error> read_here(std::string_view text) {
    auto document = parse_document(text);
    if (!document)
        return std::unexpected(toml_error(std::move(document.error())));
    Config config;
    if (auto step = read_root(*document, config); !step)
        return std::unexpected(
            toml_error(reader_message(text, step.error().at, step.error().message, step.error().key_path)));
    return config;
}

} // namespace

// read_here must run inside the callback, because the parsed document is one of its locals and
// both building and destroying it recurse once per nesting level on that thread. If that thread
// cannot start, its errno becomes a TomlParse error through os_error.
std::expected<Config, Error> read_config(std::string_view text) {
    std::expected<Config, Error> result;
    if (int rc = run_with_stack_for(text, [&] { result = read_here(text); }))
        return std::unexpected(Error::toml_parse(os_error(rc)));
    return result;
}

} // namespace stashel::config
