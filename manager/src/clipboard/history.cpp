/*
 * Keeps the history as a deque with the newest entry at the front, plus a set of content hashes
 * that push checks to spot repeated content. push either moves the newest entry with a known hash
 * to the front, or adds a new entry with the next id and then calls enforce_limit. remove, clear
 * and eviction take hashes out of the set as entries leave. select reorders without touching
 * timestamps, and search walks from the front, so results come newest first.
 */
#include "clipboard/history.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace stashel::clipboard {

std::optional<std::uint64_t> ClipboardHistory::push(ClipboardContent content, std::optional<std::string> source) {
    std::string hash = content.hash();

    if (deduplicate && !hashes.empty() && hashes.contains(hash)) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const ClipboardEntry& e) { return e.hash == hash; });
        // The set can name a hash that no entry carries any more when two
        // entries shared it and one of them left; then nothing is added.
        if (it == entries.end() || it == entries.begin())
            return std::nullopt;
        // The moved entry keeps its id, source and pinned flag; only its timestamp is renewed, and
        // the count is unchanged, so no limit check follows.
        ClipboardEntry moved = std::move(*it);
        entries.erase(it);
        moved.timestamp = std::chrono::system_clock::now();
        std::uint64_t id = moved.id;
        entries.push_front(std::move(moved));
        return id;
    }

    // Ids only grow, so a removed id is never handed out again; a load sets next_id one above the
    // highest id read.
    std::uint64_t id = next_id++;
    ClipboardEntry entry = ClipboardEntry::make(id, std::move(content), std::move(source));
    hashes.insert(entry.hash);
    entries.push_front(std::move(entry));
    enforce_limit();
    return id;
}

void ClipboardHistory::enforce_limit() {
    // If every entry is pinned, the loop returns early and the history stays above max_entries.
    while (entries.size() > max_entries) {
        auto oldest_unpinned = std::find_if(entries.rbegin(), entries.rend(),
                                            [](const ClipboardEntry& e) { return !e.pinned; });
        if (oldest_unpinned == entries.rend())
            return;
        // base() of a reverse iterator names the element after it, so stepping forward first makes
        // base() point at the found entry.
        auto it = std::next(oldest_unpinned).base();
        hashes.erase(it->hash);
        entries.erase(it);
    }
}

bool ClipboardHistory::remove(std::uint64_t id) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const ClipboardEntry& e) { return e.id == id; });
    if (it == entries.end())
        return false;
    hashes.erase(it->hash);
    entries.erase(it);
    return true;
}

void ClipboardHistory::clear(bool keep_pinned) {
    // Rebuilt from the pinned entries that remain rather than pruned one by one.
    hashes.clear();
    if (!keep_pinned) {
        entries.clear();
        return;
    }
    std::erase_if(entries, [](const ClipboardEntry& e) { return !e.pinned; });
    for (const ClipboardEntry& e : entries)
        hashes.insert(e.hash);
}

bool ClipboardHistory::select(std::uint64_t id) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const ClipboardEntry& e) { return e.id == id; });
    if (it == entries.end())
        return false;
    if (it != entries.begin()) {
        ClipboardEntry moved = std::move(*it);
        entries.erase(it);
        entries.push_front(std::move(moved));
    }
    return true;
}

std::vector<std::reference_wrapper<const ClipboardEntry>> ClipboardHistory::search(std::string_view query,
                                                                                   std::size_t limit) const {
    std::vector<std::reference_wrapper<const ClipboardEntry>> found;
    if (limit == 0)
        return found;
    std::string lowered_query = support::to_lower(query);
    // One buffer holds every entry's lower-cased copy in turn.
    std::string lowered;
    // The texts lie scattered on the heap; a walk over many of them is bound
    // by memory latency, so the text a few entries ahead is fetched early.
    constexpr std::size_t prefetch_distance = 16;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + prefetch_distance < entries.size()) {
            if (const ClipboardContent::Text* ahead = entries[i + prefetch_distance].content.as_text()) {
                // Two fetches cover the text's start and the 64 bytes after it.
                __builtin_prefetch(ahead->text.data());
                __builtin_prefetch(ahead->text.data() + 64);
            }
        }
        const ClipboardEntry& entry = entries[i];
        const ClipboardContent::Text* text = entry.content.as_text();
        if (!text)
            continue;
        support::to_lower_into(text->text, lowered);
        // An empty query is found at offset 0 of any text, so it returns the newest limit text
        // entries.
        if (lowered.find(lowered_query) == std::string::npos)
            continue;
        found.push_back(std::cref(entry));
        if (found.size() == limit)
            break;
    }
    return found;
}

} // namespace stashel::clipboard
