#pragma once

// What crosses the daemon's socket: the request Command, the reply Response
// (with the records and events of ipc/records.hpp) and their JSON writers and
// readers. No state, no I/O; safe to call from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/records.hpp"
#include "support/json_reader.hpp"

namespace stashel::ipc {

// Most entries a history or search request returns when it names no limit.
constexpr std::uint64_t default_limit = 50;

struct Command {
    struct Copy {
        std::string text;
        friend bool operator==(const Copy&, const Copy&) = default;
    };
    struct CopyImage {
        std::string data;  // Base64, standard alphabet, padded
        std::string mime_type;
        friend bool operator==(const CopyImage&, const CopyImage&) = default;
    };
    struct Paste {
        friend bool operator==(const Paste&, const Paste&) = default;
    };
    struct History {
        std::uint64_t limit = default_limit;
        friend bool operator==(const History&, const History&) = default;
    };
    struct Select {
        std::uint64_t id = 0;
        friend bool operator==(const Select&, const Select&) = default;
    };
    struct Delete {
        std::uint64_t id = 0;
        friend bool operator==(const Delete&, const Delete&) = default;
    };
    struct Clear {
        friend bool operator==(const Clear&, const Clear&) = default;
    };
    struct ClearHistory {
        bool keep_pinned = false;
        friend bool operator==(const ClearHistory&, const ClearHistory&) = default;
    };
    struct Pin {
        std::uint64_t id = 0;
        friend bool operator==(const Pin&, const Pin&) = default;
    };
    struct Unpin {
        std::uint64_t id = 0;
        friend bool operator==(const Unpin&, const Unpin&) = default;
    };
    struct ListPinned {
        friend bool operator==(const ListPinned&, const ListPinned&) = default;
    };
    struct Search {
        std::string query;
        std::uint64_t limit = default_limit;
        friend bool operator==(const Search&, const Search&) = default;
    };
    struct Status {
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Reload {
        friend bool operator==(const Reload&, const Reload&) = default;
    };
    struct Quit {
        friend bool operator==(const Quit&, const Quit&) = default;
    };
    struct Subscribe {
        std::vector<std::string> events;  // event names, or "all"
        friend bool operator==(const Subscribe&, const Subscribe&) = default;
    };

    std::variant<Copy, CopyImage, Paste, History, Select, Delete, Clear, ClearHistory, Pin, Unpin, ListPinned,
                 Search, Status, Reload, Quit, Subscribe>
        value;

    // Compact JSON, tag key "command" first, then the fields in order;
    // without line feed.
    std::string serialize() const;

    // Reads one line (white space already trimmed). Faults of the syntax and
    // of the tag carry their position; faults of the fields do not.
    static std::expected<Command, support::json::ReadError> deserialize(std::string_view line);

    // The one-line debug text for logs, data in full:
    // History { limit: 20 }, Paste, Subscribe { events: ["all"] }.
    std::string debug() const;

    friend bool operator==(const Command&, const Command&) = default;
};

struct Response {
    bool success = false;
    std::optional<nlohmann::json> data;
    std::optional<std::string> error;

    // {"success":true}
    static Response ok();
    // {"success":false,"error":message}
    static Response failure(std::string message);
    // Success with `record` (a StatusInfo, a PasteResponse, a list of
    // EntryInfo) as its generic value; JSON null when it cannot be converted.
    template <class Record>
    static Response ok_with_data(const Record& record) {
        Response response{.success = true, .data = nlohmann::json(nullptr), .error = std::nullopt};
        try {
            response.data = nlohmann::json(record);
        } catch (const nlohmann::json::exception&) {
        }
        return response;
    }

    // Compact JSON: success, then data and error when present; without line feed.
    std::string serialize() const;

    // Reads one line (white space already trimmed); every fault carries its
    // position. A null data or error reads as absent.
    static std::expected<Response, support::json::ReadError> deserialize(std::string_view line);

    friend bool operator==(const Response&, const Response&) = default;
};

} // namespace stashel::ipc
