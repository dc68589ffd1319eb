/*
 * Describes each record's JSON fields once, as a tuple of key and member pointer, and both
 * directions use that one tuple: the to_json overloads and Event::serialize write through it, and
 * the deserialize functions read through it. A reader first turns the nlohmann value into the
 * reader tree with from_nlohmann, then read_record accepts either an object keyed by name or an
 * array ordered like the tuple. Each event alternative gets its tag and fields from an EventTraits
 * specialization made by a macro, and serialize and name pick the specialization by visiting the
 * variant.
 */
#include "ipc/records.hpp"

#include "ipc/fields.hpp"
#include "ipc/timestamp.hpp"

namespace stashel::ipc {

namespace {

using detail::field;
using detail::Presence;
namespace json = support::json;

// The order here is the position each field must take when a record arrives as an array, so
// reordering these entries changes which array element fills which member.
constexpr auto entry_info_fields = std::tuple{
    field("id", &EntryInfo::id),
    field("preview", &EntryInfo::preview),
    field("content_type", &EntryInfo::content_type),
    field("size", &EntryInfo::size),
    field("timestamp", &EntryInfo::timestamp),
    field("pinned", &EntryInfo::pinned),
    field("source", &EntryInfo::source, Presence::Optional),
};

constexpr auto status_info_fields = std::tuple{
    field("history_count", &StatusInfo::history_count),
    field("pinned_count", &StatusInfo::pinned_count),
    field("owns_clipboard", &StatusInfo::owns_clipboard),
    field("watching_primary", &StatusInfo::watching_primary),
    field("current_preview", &StatusInfo::current_preview, Presence::Optional),
    field("current_type", &StatusInfo::current_type, Presence::Optional),
    field("uptime_secs", &StatusInfo::uptime_secs),
};

constexpr auto paste_response_fields = std::tuple{
    field("id", &PasteResponse::id),
    field("content_type", &PasteResponse::content_type),
    field("text", &PasteResponse::text, Presence::Optional),
    field("image_data", &PasteResponse::image_data, Presence::Optional),
    field("mime_type", &PasteResponse::mime_type, Presence::Optional),
};

// A record from the reader tree: an object by key, or an array by position
// with every field present. No fault carries a position.
template <class Record, class Tuple>
std::expected<Record, json::ReadError> read_record(const json::Value& value, std::string_view struct_name,
                                                   const Tuple& fields) {
    // Record must be default-constructible; the field readers fill it in place.
    Record record;
    std::expected<void, json::ReadError> read;
    if (const json::Object* members = value.object()) {
        read = detail::read_members(*members, {}, fields, record);
    } else if (const json::Array* elements = value.array()) {
        constexpr std::size_t count = std::tuple_size_v<Tuple>;
        read = detail::read_elements(*elements, {}, detail::with_elements(struct_name, count), fields, record);
        // Extra trailing elements are rejected here: an EntryInfo array of 8 elements, one more
        // than its 7 fields, fails with invalid_length(8, "fewer elements in array").
        if (read && elements->size() > count)
            read = std::unexpected(
                json::ReadError{detail::invalid_length(elements->size(), "fewer elements in array"), std::nullopt});
    } else {
        read = std::unexpected(json::ReadError{json::invalid_type(value, struct_name), std::nullopt});
    }
    // Any position is dropped, as the header states for record readers, because the value read
    // came from a generic value and not from the text of a received line.
    if (!read) {
        read.error().position.reset();
        return std::unexpected(std::move(read.error()));
    }
    return record;
}

template <class Record, class Tuple>
std::expected<Record, json::ReadError> read_generic(const nlohmann::json& value, std::string_view struct_name,
                                                    const Tuple& fields) {
    // Converts the whole nlohmann value into the reader tree before reading, so the record rules
    // are the same as for values read from text.
    return read_record<Record>(detail::from_nlohmann(value), struct_name, fields);
}

template <class Alternative>
struct EventTraits;

// Takes the alternative's type name, its tag text and any number of field descriptors; an empty
// field list gives an empty tuple.
#define STASHEL_EVENT(type, tag_text, ...)                      \
    template <>                                                 \
    struct EventTraits<Event::type> {                           \
        static constexpr std::string_view tag = tag_text;       \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    }

STASHEL_EVENT(ClipboardChanged, "clipboard_changed", field("id", &Event::ClipboardChanged::id),
              field("preview", &Event::ClipboardChanged::preview),
              field("source", &Event::ClipboardChanged::source, Presence::Optional),
              field("content_type", &Event::ClipboardChanged::content_type));
// HistoryCleared carries no data, so its field tuple is empty.
STASHEL_EVENT(HistoryCleared, "history_cleared");
STASHEL_EVENT(EntryPinned, "entry_pinned", field("id", &Event::EntryPinned::id));
STASHEL_EVENT(EntryUnpinned, "entry_unpinned", field("id", &Event::EntryUnpinned::id));
STASHEL_EVENT(EntryDeleted, "entry_deleted", field("id", &Event::EntryDeleted::id));
STASHEL_EVENT(EntrySelected, "entry_selected", field("id", &Event::EntrySelected::id));

#undef STASHEL_EVENT

} // namespace

// The preview is cut to preview_limit (100) characters, the type comes from the content's kind()
// and the timestamp goes through format_rfc3339.
EntryInfo EntryInfo::from(const clipboard::ClipboardEntry& entry) {
    return EntryInfo{
        .id = entry.id,
        .preview = entry.content.preview(preview_limit),
        .content_type = std::string(entry.content.kind()),
        .size = entry.content.size(),
        .timestamp = format_rfc3339(entry.timestamp),
        .pinned = entry.pinned,
        .source = entry.source,
    };
}

std::expected<EntryInfo, json::ReadError> EntryInfo::deserialize(const nlohmann::json& value) {
    return read_generic<EntryInfo>(value, "struct EntryInfo", entry_info_fields);
}

// Converts the value once and reads each element from the tree with read_record, rather than
// read_generic, which would convert every element again. The first bad element ends the read and
// its error is returned; an empty array gives an empty vector.
std::expected<std::vector<EntryInfo>, json::ReadError> EntryInfo::deserialize_list(const nlohmann::json& value) {
    json::Value tree = detail::from_nlohmann(value);
    const json::Array* elements = tree.array();
    if (!elements)
        return std::unexpected(json::ReadError{json::invalid_type(tree, "a sequence"), std::nullopt});
    std::vector<EntryInfo> entries;
    entries.reserve(elements->size());
    for (const json::Value& element : *elements) {
        auto entry = read_record<EntryInfo>(element, "struct EntryInfo", entry_info_fields);
        if (!entry)
            return std::unexpected(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<StatusInfo, json::ReadError> StatusInfo::deserialize(const nlohmann::json& value) {
    return read_generic<StatusInfo>(value, "struct StatusInfo", status_info_fields);
}

std::expected<PasteResponse, json::ReadError> PasteResponse::deserialize(const nlohmann::json& value) {
    return read_generic<PasteResponse>(value, "struct PasteResponse", paste_response_fields);
}

// Found by nlohmann::json's argument-dependent lookup, as in Response::ok_with_data; writing with
// the same tuples the readers use lets a written record read back.
void to_json(nlohmann::json& out, const EntryInfo& info) { out = detail::to_generic(entry_info_fields, info); }

void to_json(nlohmann::json& out, const StatusInfo& status) { out = detail::to_generic(status_info_fields, status); }

void to_json(nlohmann::json& out, const PasteResponse& paste) {
    out = detail::to_generic(paste_response_fields, paste);
}

// The traits are chosen by the alternative's type, so an alternative added to the variant without
// an STASHEL_EVENT line fails to compile here.
std::string Event::serialize() const {
    return std::visit([](const auto& alternative) {
        using Traits = EventTraits<std::remove_cvref_t<decltype(alternative)>>;
        return detail::tagged_object("event", Traits::tag, Traits::fields, alternative);
    }, value);
}

// Returns the same tag text that serialize writes under the "event" key.
std::string_view Event::name() const {
    return std::visit([](const auto& alternative) {
        return EventTraits<std::remove_cvref_t<decltype(alternative)>>::tag;
    }, value);
}

} // namespace stashel::ipc
