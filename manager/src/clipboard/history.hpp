#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "clipboard/entry.hpp"
#include "error.hpp"

namespace stashel::clipboard {

// The in-memory history, newest first, with de-duplication by content hash,
// a size limit that never evicts pinned entries, and ids never given twice.
class ClipboardHistory {
public:
    ClipboardHistory(std::size_t max_entries, bool deduplicate)
        : max_entries(max_entries), deduplicate(deduplicate) {}

    // Adds content at the front, or moves an equal older entry there.
    // Returns the new or moved entry's id; nothing when the content equals
    // the front entry (or its hash is known but no entry carries it).
    std::optional<std::uint64_t> push(ClipboardContent content, std::optional<std::string> source);

    // Evicts the oldest unpinned entries while over max_entries.
    void enforce_limit();

    bool remove(std::uint64_t id);
    void clear(bool keep_pinned);
    // Moves the entry to the front, leaving its timestamp; false when unknown.
    bool select(std::uint64_t id);
    // Text entries containing the query, compared case-insensitively with the
    // full Unicode lower-case mapping; newest first, at most limit.
    std::vector<std::reference_wrapper<const ClipboardEntry>> search(std::string_view query, std::size_t limit) const;

    // The history file: pretty JSON, newest first, written atomically.
    std::expected<void, Error> save(const std::filesystem::path& path) const;
    // Whether a file is there for load_or_new to read (false for no file,
    // also at the end of a link). Error::Io, naming the file as a failed
    // load does, wherever save would refuse the path: a link it may not
    // follow, a link loop, something there that is not a regular file.
    static std::expected<bool, Error> check_path(const std::filesystem::path& path);
    // Reads the file, or a new history when there is none.
    static std::expected<ClipboardHistory, Error> load_or_new(const std::filesystem::path& path,
                                                              std::size_t max_entries, bool deduplicate);

    std::deque<ClipboardEntry> entries;
    std::unordered_set<std::string> hashes;
    std::size_t max_entries;
    std::uint64_t next_id = 1;
    bool deduplicate;
};

} // namespace stashel::clipboard
