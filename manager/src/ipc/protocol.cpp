/*
 * Serializes, parses and prints the Command variant and the Response record. Each Command
 * alternative has a CommandTraits specialisation with its wire tag, name and field tuple. The code
 * finds the held alternative's traits through std::visit when writing, and through
 * with_alternative_tagged, a fold over the alternatives matched by tag, when reading. A command
 * may be an object with a "command" member or an array that starts with the tag. Response is read
 * in both forms from response_fields but written only as an object.
 */
#include "ipc/protocol.hpp"

#include <fmt/format.h>

#include "ipc/fields.hpp"

namespace stashel::ipc {

namespace {

using detail::field;
using detail::Presence;
namespace json = support::json;

// Tag on the wire, name in debug texts and length messages, and fields in
// order, of each alternative.
template <class Alternative>
struct CommandTraits;

// #type gives the name for debug texts and length messages, and the variadic arguments form the
// field tuple, which may be empty.
#define STASHEL_COMMAND(type, tag_text, ...)                        \
    template <>                                                     \
    struct CommandTraits<Command::type> {                           \
        static constexpr std::string_view tag = tag_text;           \
        static constexpr std::string_view name = #type;             \
        static constexpr auto fields = std::tuple{__VA_ARGS__};     \
    }

STASHEL_COMMAND(Copy, "copy", field("text", &Command::Copy::text));
STASHEL_COMMAND(CopyImage, "copy_image", field("data", &Command::CopyImage::data),
                field("mime_type", &Command::CopyImage::mime_type));
// With an empty field tuple, the wire form is the tag alone and the debug text is the bare name.
STASHEL_COMMAND(Paste, "paste");
// Defaulted means an absent limit keeps the default of Command::History, and the array form may
// stop before it.
STASHEL_COMMAND(History, "history", field("limit", &Command::History::limit, Presence::Defaulted));
STASHEL_COMMAND(Select, "select", field("id", &Command::Select::id));
STASHEL_COMMAND(Delete, "delete", field("id", &Command::Delete::id));
STASHEL_COMMAND(Clear, "clear");
STASHEL_COMMAND(ClearHistory, "clear_history",
                field("keep_pinned", &Command::ClearHistory::keep_pinned, Presence::Defaulted));
STASHEL_COMMAND(Pin, "pin", field("id", &Command::Pin::id));
STASHEL_COMMAND(Unpin, "unpin", field("id", &Command::Unpin::id));
STASHEL_COMMAND(ListPinned, "list_pinned");
STASHEL_COMMAND(Search, "search", field("query", &Command::Search::query),
                field("limit", &Command::Search::limit, Presence::Defaulted));
STASHEL_COMMAND(Status, "status");
STASHEL_COMMAND(Reload, "reload");
STASHEL_COMMAND(Quit, "quit");
STASHEL_COMMAND(Subscribe, "subscribe", field("events", &Command::Subscribe::events));

#undef STASHEL_COMMAND

using Alternatives = decltype(Command::value);

template <class F, std::size_t... I>
bool with_alternative_tagged(std::string_view tag, F&& f, std::index_sequence<I...>) {
    // The || fold stops at the first matching tag, so f runs at most once. f receives a
    // value-initialised alternative, whose defaults are what Defaulted fields keep.
    return ((CommandTraits<std::variant_alternative_t<I, Alternatives>>::tag == tag
                 ? (f(std::variant_alternative_t<I, Alternatives>{}), true)
                 : false) ||
            ...);
}

// Calls f with a default alternative of the tag; false for an unknown tag.
template <class F>
bool with_alternative_tagged(std::string_view tag, F&& f) {
    return with_alternative_tagged(tag, f, std::make_index_sequence<std::variant_size_v<Alternatives>>{});
}

template <std::size_t... I>
std::string known_tags(std::index_sequence<I...>) {
    // Lists the tags in the variant's order, each in backticks and separated by ", ".
    std::string out;
    ((out += fmt::format("{}`{}`", I == 0 ? "" : ", ", CommandTraits<std::variant_alternative_t<I, Alternatives>>::tag)),
     ...);
    return out;
}

const std::string& known_tags() {
    // Built once, on first use.
    static const std::string tags = known_tags(std::make_index_sequence<std::variant_size_v<Alternatives>>{});
    return tags;
}

json::ReadError unknown_variant(std::string_view tag, json::Position tag_end) {
    // Reported where the tag's text ends, before its closing quote.
    json::Position position = tag_end;
    // A zero column is left as it is. Otherwise the column steps back by one, so a tag ending at
    // column 12 is reported at column 11.
    if (position.column > 0)
        --position.column;
    return {fmt::format("unknown variant `{}`, expected one of {}", tag, known_tags()), position};
}

using Parsed = std::expected<Command, json::ReadError>;

// The fault of a tag value that names none of the alternatives, if any.
std::optional<json::ReadError> tag_fault(const json::Value& tag) {
    const std::string* text = tag.string();
    if (!text)
        return json::ReadError{json::invalid_type(tag, "variant identifier"), json::type_fault_position(tag)};
    // The empty callback makes the lookup a pure check of whether the tag is known.
    if (!with_alternative_tagged(*text, [](auto) {}))
        return unknown_variant(*text, tag.end);
    return std::nullopt;
}

// Checks the tag, then gives `read` a default alternative of that tag.
template <class Read>
Parsed read_tagged(const json::Value& tag, Read&& read) {
    if (auto fault = tag_fault(tag))
        return std::unexpected(std::move(*fault));
    std::optional<Parsed> result;
    // tag_fault has already passed, so tag.string() is non-null, some alternative matches and
    // result is always filled.
    with_alternative_tagged(*tag.string(), [&](auto alternative) { result = read(std::move(alternative)); });
    return std::move(*result);
}

// Faults found while reading an alternative's fields are reported with no position.
Parsed without_position(json::ReadError fault) {
    fault.position.reset();
    return std::unexpected(std::move(fault));
}

// The "command" member may stand anywhere among the members. The whole list is first scanned for
// it, then read_members reads the alternative's fields and skips "command".
Parsed read_object(const json::Object& members, json::Position end) {
    const json::Value* tag = nullptr;
    for (const json::Member& member : members) {
        if (member.key != "command")
            continue;
        if (tag)
            return std::unexpected(json::ReadError{detail::duplicate_field("command"), member.key_end});
        tag = &member.value;
        // An unusable tag is a fault as soon as it is met, before later members.
        if (auto fault = tag_fault(*tag))
            return std::unexpected(std::move(*fault));
    }
    if (!tag)
        return std::unexpected(json::ReadError{detail::missing_field("command"), end});
    return read_tagged(*tag, [&](auto alternative) -> Parsed {
        using Traits = CommandTraits<decltype(alternative)>;
        // An empty object_end is passed because without_position drops any position anyway.
        auto read = detail::read_members(members, {}, Traits::fields, alternative, std::string_view("command"));
        if (!read)
            return without_position(std::move(read.error()));
        return Command{std::move(alternative)};
    });
}

// In the array form the tag comes first, then the fields by position. ["history"] leaves limit at
// its default. ["select"] fails with "invalid length 0, expected struct variant Command::Select
// with 1 element". ["history",5,6] fails with "invalid length 2, expected 1 element in sequence".
Parsed read_array(const json::Array& elements, json::Position end) {
    if (elements.empty())
        return std::unexpected(json::ReadError{detail::missing_field("command"), end});
    std::span<const json::Value> rest(elements.begin() + 1, elements.end());
    return read_tagged(elements.front(), [&](auto alternative) -> Parsed {
        using Traits = CommandTraits<decltype(alternative)>;
        constexpr std::size_t count = std::tuple_size_v<decltype(Traits::fields)>;
        std::string expected =
            detail::with_elements(fmt::format("struct variant Command::{}", Traits::name), count);
        auto read = detail::read_elements(rest, {}, expected, Traits::fields, alternative);
        if (!read)
            return without_position(std::move(read.error()));
        if (rest.size() > count)
            return without_position(
                {detail::invalid_length(rest.size(), detail::element_count(count) + " in sequence"),
                 std::nullopt});
        return Command{std::move(alternative)};
    });
}

// success is required. data and error may be absent or null, and serialize leaves out whichever is
// empty.
constexpr auto response_fields = std::tuple{
    field("success", &Response::success),
    field("data", &Response::data, Presence::Optional),
    field("error", &Response::error, Presence::Optional),
};

} // namespace

// Always the object form with the tag first: a Copy with text "hi" gives
// {"command":"copy","text":"hi"}.
std::string Command::serialize() const {
    return std::visit([](const auto& alternative) {
        using Traits = CommandTraits<std::remove_cvref_t<decltype(alternative)>>;
        return detail::tagged_object("command", Traits::tag, Traits::fields, alternative);
    }, value);
}

// Accepts both the object and array forms; any other JSON value is a type fault at that value.
std::expected<Command, json::ReadError> Command::deserialize(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed)
        return std::unexpected(std::move(parsed.error()));
    const json::Value& root = *parsed;
    if (const json::Object* members = root.object())
        return read_object(*members, root.end);
    if (const json::Array* elements = root.array())
        return read_array(*elements, root.end);
    return std::unexpected(
        json::ReadError{json::invalid_type(root, "internally tagged enum Command"), json::type_fault_position(root)});
}

// A command without fields prints as its bare name, for example Paste.
std::string Command::debug() const {
    return std::visit([](const auto& alternative) {
        using Traits = CommandTraits<std::remove_cvref_t<decltype(alternative)>>;
        return detail::debug_text(Traits::name, Traits::fields, alternative);
    }, value);
}

Response Response::ok() { return Response{.success = true, .data = std::nullopt, .error = std::nullopt}; }

Response Response::failure(std::string message) {
    return Response{.success = false, .data = std::nullopt, .error = std::move(message)};
}

// The object form with no tag. For example, ok() gives {"success":true} because both optionals are
// empty.
std::string Response::serialize() const {
    std::string out = "{";
    detail::append_members(out, response_fields, *this);
    out += '}';
    return out;
}

// Unlike Command, every fault here keeps its position. In the array form, [true] fails with
// "invalid length 1, expected struct Response with 3 elements".
std::expected<Response, json::ReadError> Response::deserialize(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed)
        return std::unexpected(std::move(parsed.error()));
    const json::Value& root = *parsed;
    Response response;
    std::expected<void, json::ReadError> read;
    if (const json::Object* members = root.object()) {
        read = detail::read_members(*members, root.end, response_fields, response);
    } else if (const json::Array* elements = root.array()) {
        constexpr std::size_t count = std::tuple_size_v<decltype(response_fields)>;
        read = detail::read_elements(*elements, root.end, detail::with_elements("struct Response", count),
                                     response_fields, response);
        // Extra elements are faulted only after the three fields have read correctly. For example,
        // [true,null,null,1] gives "trailing characters" at the end of the third element.
        if (read && elements->size() > count)
            read = std::unexpected(json::ReadError{"trailing characters", (*elements)[count - 1].end});
    } else {
        read = std::unexpected(
            json::ReadError{json::invalid_type(root, "struct Response"), json::type_fault_position(root)});
    }
    if (!read)
        return std::unexpected(std::move(read.error()));
    return response;
}

} // namespace stashel::ipc
