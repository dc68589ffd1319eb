/*
 * Builds the daemon's state and serves it from the main loop. make connects to the X display,
 * loads or creates the history, builds the clipboard manager and starts it watching; every other
 * method needs the state it returns. While running, poll_clipboard and process_x11_events pick up
 * selection changes and answer selection requests, and each new entry is announced as a
 * ClipboardChanged event through event_tx. dispatch turns each client command into a Response, and
 * save_history writes the history at the end.
 */
#include "daemon/state.hpp"

#include <algorithm>
#include <filesystem>
#include <type_traits>
#include <utility>

#include <spdlog/spdlog.h>

#include "support/overloaded.hpp"
#include "x11/transfer.hpp"
#include "x11/xcb_error.hpp"

namespace stashel::daemon {

using support::Overloaded;

DaemonState::DaemonState(config::Config config, clipboard::ClipboardManager manager, EventSender event_tx)
    : config(std::move(config)), manager(std::move(manager)), start_time(std::chrono::steady_clock::now()),
      event_tx(std::move(event_tx)) {}

std::expected<DaemonState, Error> DaemonState::make(config::Config config, EventSender event_tx) {
    auto display = x11::connect(nullptr);
    if (!display)
        return std::unexpected(std::move(display.error()));

    const std::filesystem::path path = config.history_path();
    // A path that no save could write refuses the start, before a whole
    // session's history is gathered that the final save would lose.
    bool present = false;
    // With persist off, present stays false: the history starts empty and is never read from disk.
    if (config.history.persist) {
        auto checked = clipboard::ClipboardHistory::check_path(path);
        if (!checked)
            return std::unexpected(std::move(checked.error()));
        // A true result leads to loading the file below; false starts an empty history of the
        // configured size.
        present = *checked;
    }
    std::optional<clipboard::ClipboardHistory> history;
    if (present) {
        spdlog::info("Loading history from {}", debug_quote(path.native()));
        auto loaded = clipboard::ClipboardHistory::load_or_new(path, config.history.max_entries,
                                                              config.behavior.deduplicate);
        if (!loaded)
            return std::unexpected(std::move(loaded.error()));
        history.emplace(std::move(*loaded));
    } else {
        history.emplace(config.history.max_entries, config.behavior.deduplicate);
    }

    // The history is moved into the manager, which owns it from here on; config is only read here.
    auto manager = clipboard::ClipboardManager::make(display->conn, display->screen, std::move(*history), config);
    if (!manager)
        return std::unexpected(std::move(manager.error()));
    if (auto watching = manager->start_watching(); !watching)
        return std::unexpected(std::move(watching.error()));
    // config is moved only now, after make and start_watching have used it.
    return DaemonState(std::move(config), std::move(*manager), std::move(event_tx));
}

std::expected<void, Error> DaemonState::poll_clipboard() {
    // With XFixes active, changes arrive as XfixesSelectionNotify events in process_x11_events, so
    // polling would only repeat that work.
    if (manager.xfixes_active)
        return {};
    if (config.behavior.watch_clipboard) {
        auto id = manager.poll_clipboard();
        // An error from the clipboard poll returns at once, so primary is not polled in that call.
        if (!id)
            return std::unexpected(std::move(id.error()));
        if (*id)
            send_clipboard_event(**id);
    }
    if (config.behavior.watch_primary) {
        auto id = manager.poll_primary();
        if (!id)
            return std::unexpected(std::move(id.error()));
        if (*id)
            send_clipboard_event(**id);
    }
    return {};
}

std::expected<void, Error> DaemonState::process_x11_events() {
    // Drains every pending event; the first handler that fails returns its error, and later events
    // wait for the next call.
    while (auto event = x11::next_selection_event(manager.selection)) {
        auto handled = std::visit(
            Overloaded{
                [&](const x11::SelectionClear& clear) { return handle_selection_clear(clear); },
                [&](const x11::SelectionRequest& request) { return handle_selection_request(request); },
                [&](const x11::XfixesSelectionNotify& notify) -> std::expected<void, Error> {
                    auto id = manager.handle_xfixes_selection_notify(notify);
                    if (!id)
                        return std::unexpected(std::move(id.error()));
                    if (*id)
                        send_clipboard_event(**id);
                    return {};
                },
            },
            *event);
        if (!handled)
            return handled;
    }
    // Runs after each complete drain, even one that found no events, so a pending primary entry
    // can be committed on a later call.
    if (auto id = manager.commit_pending_primary())
        send_clipboard_event(*id);
    return {};
}

std::expected<void, Error> DaemonState::handle_selection_clear(const x11::SelectionClear& event) {
    spdlog::trace("SelectionClear: selection={}", event.selection);
    manager.selection.handle_selection_clear(event.selection);
    return {};
}

std::expected<void, Error> DaemonState::handle_selection_request(const x11::SelectionRequest& request) {
    spdlog::trace("SelectionRequest: selection={}, target={}, requestor={}", request.selection, request.target,
                  request.requestor);
    const x11::Atoms& atoms = manager.selection.atoms;
    // served stays null for any selection other than clipboard and primary; such requests, and
    // those for a selection with no content, are refused.
    const std::optional<clipboard::ClipboardContent>* served = nullptr;
    if (request.selection == atoms.clipboard)
        served = &manager.current_clipboard;
    else if (request.selection == atoms.primary)
        served = &manager.current_primary;
    x11::TransferManager transfer(manager.selection);
    if (served && *served)
        return transfer.handle_selection_request(request, **served);
    return transfer.refuse_selection_request(request);
}

clipboard::ClipboardEntry* DaemonState::find_entry(std::uint64_t id) {
    auto& entries = manager.history.entries;
    auto found = std::find_if(entries.begin(), entries.end(),
                              [id](const clipboard::ClipboardEntry& entry) { return entry.id == id; });
    // Linear search by id; nullptr when no entry has it.
    return found == entries.end() ? nullptr : &*found;
}

// The send result is discarded: an event that cannot be sent is dropped, and the caller goes on.
void DaemonState::send_event(ipc::Event event) const { (void)event_tx.send(std::move(event)); }

void DaemonState::send_clipboard_event(std::uint64_t id) {
    const clipboard::ClipboardEntry* entry = find_entry(id);
    // No entry with that id means no event is sent.
    if (!entry)
        return;
    send_event(ipc::Event{.value = ipc::Event::ClipboardChanged{
                              .id = entry->id,
                              .preview = entry->content.preview(ipc::preview_limit),
                              .source = entry->source,
                              .content_type = std::string(entry->content.kind()),
                          }});
}

std::expected<void, Error> DaemonState::save_history() {
    // With persist off, nothing is written, and success is returned.
    if (!config.history.persist)
        return {};
    const std::filesystem::path path = config.history_path();
    spdlog::info("Saving history to {}", debug_quote(path.native()));
    return save_reserve.while_given_up([&] { return manager.history.save(path); });
}

std::expected<void, Error> DaemonState::reload_config() {
    // The whole config is replaced, but only the filters, watch_primary and the primary debounce
    // are pushed into the manager. save_history reads history_path and persist from the new
    // config, so a changed path takes effect at the final save.
    config = config::Config::load_default();
    manager.filter.reload(config.behavior, config.filters);
    manager.watch_primary = config.behavior.watch_primary;
    manager.primary_debounce = clipboard::primary_debounce_from(config.behavior.primary_debounce_ms);
    spdlog::info("Configuration reloaded");
    return {};
}

ipc::Response DaemonState::dispatch(ipc::Command command) {
    using C = ipc::Command;
    return std::visit(
        Overloaded{
            [&](C::Copy& c) { return cmd_copy(std::move(c.text)); },
            [&](C::CopyImage& c) { return cmd_copy_image(c.data, std::move(c.mime_type)); },
            [&](const C::Paste&) { return cmd_paste(); },
            [&](const C::History& c) { return cmd_history(c.limit); },
            [&](const C::Select& c) { return cmd_select(c.id); },
            [&](const C::Delete& c) { return cmd_delete(c.id); },
            [&](const C::Clear&) { return cmd_clear(); },
            [&](const C::ClearHistory& c) { return cmd_clear_history(c.keep_pinned); },
            [&](const C::Pin& c) { return cmd_pin(c.id); },
            [&](const C::Unpin& c) { return cmd_unpin(c.id); },
            [&](const C::ListPinned&) { return cmd_list_pinned(); },
            [&](const C::Search& c) { return cmd_search(c.query, c.limit); },
            [&](const C::Status&) { return cmd_status(); },
            [&](const C::Reload&) { return cmd_reload(); },
            [&](const C::Quit&) { return ipc::Response::ok(); },
            [&](const C::Subscribe&) { return ipc::Response::ok(); },
        },
        command.value);
}

} // namespace stashel::daemon
