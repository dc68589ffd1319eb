/*
 * The DaemonState command handlers: each turns one request into an ipc::Response by reading or
 * changing the manager's history, clipboard and selection. A failure comes back as a failure
 * response carrying a message, never as a thrown error. Deleting, selecting, pinning, unpinning
 * and clearing the history also queue an event through send_event, but only once the change has
 * succeeded. Replies that list entries are built by entry_list.
 */
#include "daemon/state.hpp"

#include <algorithm>
#include <chrono>
#include <ranges>
#include <vector>

#include <fmt/format.h>

#include "ipc/records.hpp"
#include "support/base64.hpp"

namespace stashel::daemon {

namespace {

using clipboard::ClipboardContent;
using clipboard::ClipboardEntry;

// The one reply for an id that is not in the history; id 7 gives "Entry 7 not found".
ipc::Response not_found(std::uint64_t id) { return ipc::Response::failure(fmt::format("Entry {} not found", id)); }

// A success becomes a bare ok, and a failure carries the error's own message.
ipc::Response answer(const std::expected<void, Error>& done) {
    return done ? ipc::Response::ok() : ipc::Response::failure(done.error().message());
}

// Each entry goes into the reply's value as soon as it is made. A list of
// them all first would be one large allocation per reply, and a large
// allocation makes glibc first merge every small chunk that the worker
// threads have freed back to the loop's arena: a fifth of the loop's time.
template <class Entries>
ipc::Response entry_list(const Entries& entries) {
    // Starts from an empty JSON array, so the array reference taken below is valid.
    ipc::Response response = ipc::Response::ok_with_data(nlohmann::json::array());
    auto& list = response.data->get_ref<nlohmann::json::array_t&>();
    // Needs entries.size(), which the subrange, the vector of references and the search result all
    // provide.
    list.reserve(entries.size());
    for (const ClipboardEntry& entry : entries)
        list.emplace_back(ipc::EntryInfo::from(entry));
    return response;
}

} // namespace

ipc::Response DaemonState::cmd_copy(std::string text) {
    return answer(manager.set_clipboard(ClipboardContent::text(std::move(text))));
}

ipc::Response DaemonState::cmd_copy_image(std::string_view data, std::string mime_type) {
    // A decode failure returns before the clipboard is touched.
    auto bytes = support::base64::decode(data);
    if (!bytes)
        return ipc::Response::failure("Invalid base64: " + bytes.error().message());
    return answer(manager.set_clipboard(ClipboardContent::image(std::move(*bytes), std::move(mime_type))));
}

ipc::Response DaemonState::cmd_paste() {
    // The newest entry is at the front of the history.
    if (manager.history.entries.empty())
        return ipc::Response::failure("Clipboard is empty");
    const ClipboardEntry& newest = manager.history.entries.front();
    ipc::PasteResponse paste;
    paste.id = newest.id;
    paste.content_type = newest.content.kind();
    // Text carries its text, and an image carries Base64 data and its MIME type; any other kind
    // carries only the id and type.
    if (const auto* text = newest.content.as_text()) {
        paste.text = text->text;
    } else if (const auto* image = newest.content.as_image()) {
        paste.image_data = support::base64::encode(image->data);
        paste.mime_type = image->mime_type;
    }
    return ipc::Response::ok_with_data(paste);
}

ipc::Response DaemonState::cmd_history(std::uint64_t limit) {
    const auto& entries = manager.history.entries;
    // The limit is clamped to the history size, so the iterator arithmetic stays in range: a limit
    // of 50 with 10 entries lists 10, and a limit of 0 lists none.
    const auto count = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, entries.size()));
    return entry_list(std::ranges::subrange(entries.begin(), entries.begin() + count));
}

ipc::Response DaemonState::cmd_select(std::uint64_t id) {
    // The outer failure is an error selecting, while an inner false means that no entry has the
    // id; the event is sent only on success.
    auto selected = manager.select_entry(id);
    if (!selected)
        return ipc::Response::failure(selected.error().message());
    if (!*selected)
        return not_found(id);
    send_event(ipc::Event{.value = ipc::Event::EntrySelected{id}});
    return ipc::Response::ok();
}

ipc::Response DaemonState::cmd_delete(std::uint64_t id) {
    // A false result means that no entry has this id, so no event is sent.
    if (!manager.history.remove(id))
        return not_found(id);
    send_event(ipc::Event{.value = ipc::Event::EntryDeleted{id}});
    return ipc::Response::ok();
}

ipc::Response DaemonState::cmd_clear() {
    // Drops the current content and gives up CLIPBOARD; the history stays and no event is sent.
    manager.current_clipboard.reset();
    return answer(manager.selection.release_ownership(manager.selection.atoms.clipboard));
}

ipc::Response DaemonState::cmd_clear_history(bool keep_pinned) {
    // The event is sent whether or not any entry was removed.
    manager.history.clear(keep_pinned);
    send_event(ipc::Event{.value = ipc::Event::HistoryCleared{}});
    return ipc::Response::ok();
}

ipc::Response DaemonState::set_pinned(std::uint64_t id, bool pinned) {
    ClipboardEntry* entry = find_entry(id);
    if (!entry)
        return not_found(id);
    // Setting the flag it already has still sends the event.
    entry->pinned = pinned;
    if (pinned)
        send_event(ipc::Event{.value = ipc::Event::EntryPinned{id}});
    else
        send_event(ipc::Event{.value = ipc::Event::EntryUnpinned{id}});
    return ipc::Response::ok();
}

ipc::Response DaemonState::cmd_pin(std::uint64_t id) { return set_pinned(id, true); }

ipc::Response DaemonState::cmd_unpin(std::uint64_t id) { return set_pinned(id, false); }

ipc::Response DaemonState::cmd_list_pinned() {
    // References avoid copying entries; entry_list binds each one as a const ClipboardEntry&.
    std::vector<std::reference_wrapper<const ClipboardEntry>> pinned;
    for (const ClipboardEntry& entry : manager.history.entries)
        if (entry.pinned)
            pinned.emplace_back(entry);
    return entry_list(pinned);
}

ipc::Response DaemonState::cmd_search(std::string_view query, std::uint64_t limit) {
    // The limit is passed on to the history's own search.
    return entry_list(manager.history.search(query, limit));
}

ipc::Response DaemonState::cmd_status() {
    const auto& entries = manager.history.entries;
    // Any failure of the owner check counts as not owning CLIPBOARD.
    auto owner = manager.selection.current_owner(manager.selection.atoms.clipboard);
    ipc::StatusInfo status;
    status.owns_clipboard = owner && *owner == manager.selection.window;
    status.history_count = entries.size();
    status.pinned_count = static_cast<std::uint64_t>(
        std::count_if(entries.begin(), entries.end(), [](const ClipboardEntry& e) { return e.pinned; }));
    status.watching_primary = config.behavior.watch_primary;
    // Uptime is counted from start_time on the steady clock, truncated to whole seconds.
    status.uptime_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_time).count());
    // With an empty history, the preview and type stay at their defaults.
    if (!entries.empty()) {
        status.current_preview = entries.front().content.preview(ipc::preview_limit);
        status.current_type = std::string(entries.front().content.kind());
    }
    return ipc::Response::ok_with_data(status);
}

ipc::Response DaemonState::cmd_reload() { return answer(reload_config()); }

} // namespace stashel::daemon
