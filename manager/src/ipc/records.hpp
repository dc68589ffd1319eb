#pragma once

// The records that a successful reply carries as its data, and the events
// that subscribers receive. Record readers take the generic value found in
// a reply's data; their faults carry no position.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "clipboard/entry.hpp"
#include "support/json_reader.hpp"

namespace stashel::ipc {

// Characters of the previews in records and events.
constexpr std::size_t preview_limit = 100;

struct EntryInfo {
    std::uint64_t id = 0;
    std::string preview;
    std::string content_type;  // "text" or "image"
    std::uint64_t size = 0;    // bytes of the text's UTF-8 or of the image
    std::string timestamp;     // RFC 3339, UTC
    bool pinned = false;
    std::optional<std::string> source;

    static EntryInfo from(const clipboard::ClipboardEntry& entry);

    static std::expected<EntryInfo, support::json::ReadError> deserialize(const nlohmann::json& value);
    // A JSON array of records.
    static std::expected<std::vector<EntryInfo>, support::json::ReadError>
    deserialize_list(const nlohmann::json& value);

    friend bool operator==(const EntryInfo&, const EntryInfo&) = default;
};

struct StatusInfo {
    std::uint64_t history_count = 0;
    std::uint64_t pinned_count = 0;
    bool owns_clipboard = false;
    bool watching_primary = false;
    std::optional<std::string> current_preview;  // absent for an empty history
    std::optional<std::string> current_type;     // likewise
    std::uint64_t uptime_secs = 0;

    static std::expected<StatusInfo, support::json::ReadError> deserialize(const nlohmann::json& value);

    friend bool operator==(const StatusInfo&, const StatusInfo&) = default;
};

struct PasteResponse {
    std::uint64_t id = 0;
    std::string content_type;
    std::optional<std::string> text;        // a text entry
    std::optional<std::string> image_data;  // an image entry: Base64, padded
    std::optional<std::string> mime_type;   // an image entry

    static std::expected<PasteResponse, support::json::ReadError> deserialize(const nlohmann::json& value);

    friend bool operator==(const PasteResponse&, const PasteResponse&) = default;
};

// The generic values of the records (members in ascending key order, absent
// optional fields left out): what Response::ok_with_data carries.
void to_json(nlohmann::json& out, const EntryInfo& info);
void to_json(nlohmann::json& out, const StatusInfo& status);
void to_json(nlohmann::json& out, const PasteResponse& paste);

struct Event {
    struct ClipboardChanged {
        std::uint64_t id = 0;
        std::string preview;
        std::optional<std::string> source;
        std::string content_type;
        friend bool operator==(const ClipboardChanged&, const ClipboardChanged&) = default;
    };
    struct HistoryCleared {
        friend bool operator==(const HistoryCleared&, const HistoryCleared&) = default;
    };
    struct EntryPinned {
        std::uint64_t id = 0;
        friend bool operator==(const EntryPinned&, const EntryPinned&) = default;
    };
    struct EntryUnpinned {
        std::uint64_t id = 0;
        friend bool operator==(const EntryUnpinned&, const EntryUnpinned&) = default;
    };
    struct EntryDeleted {
        std::uint64_t id = 0;
        friend bool operator==(const EntryDeleted&, const EntryDeleted&) = default;
    };
    struct EntrySelected {
        std::uint64_t id = 0;
        friend bool operator==(const EntrySelected&, const EntrySelected&) = default;
    };

    // Defaults to HistoryCleared: ClipboardChanged is not yet complete here, and
    // channels need a default-constructible item.
    std::variant<ClipboardChanged, HistoryCleared, EntryPinned, EntryUnpinned, EntryDeleted, EntrySelected> value =
        HistoryCleared{};

    // Compact JSON, tag key "event" first, without line feed.
    std::string serialize() const;
    // The tag, also the name subscriptions select it by: "entry_pinned".
    std::string_view name() const;

    friend bool operator==(const Event&, const Event&) = default;
};

} // namespace stashel::ipc
