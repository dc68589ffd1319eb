#pragma once

// What the daemon's main loop acts on: the configuration in force, the
// capture and serving core, the start instant and the event sender. Only the
// loop's thread calls into it, one operation at a time; nothing is locked.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "clipboard/manager.hpp"
#include "config/types.hpp"
#include "daemon/channels.hpp"
#include "error.hpp"
#include "ipc/protocol.hpp"
#include "support/files.hpp"
#include "x11/events.hpp"

namespace stashel::daemon {

class DaemonState {
public:
    // Connects to the display named by DISPLAY, loads the history file when
    // persistence is on and the file exists, makes the clipboard manager and
    // starts XFixes watching. The first failing step's error.
    static std::expected<DaemonState, Error> make(config::Config config, EventSender event_tx);

    // The fallback when XFixes watching is not active: asks for the owners of
    // the watched selections and captures new ones.
    std::expected<void, Error> poll_clipboard();

    // Works off the X events already queued, without waiting on the socket,
    // then commits a due PRIMARY capture. An error of serving or capturing ends
    // the drain; the events not yet read stay for the next one.
    std::expected<void, Error> process_x11_events();

    // Queues clipboard_changed for the entry; nothing when no entry has that id.
    void send_clipboard_event(std::uint64_t id);

    // Writes the history file when persistence is on, with the descriptor
    // held in reserve for it.
    std::expected<void, Error> save_history();

    // Re-reads the default configuration file (defaults when it is missing or
    // bad) and applies what can change while running. Never fails.
    std::expected<void, Error> reload_config();

    // The handlers never fail: an error becomes a failure reply with its message.
    ipc::Response cmd_copy(std::string text);
    ipc::Response cmd_copy_image(std::string_view data, std::string mime_type);
    ipc::Response cmd_paste();
    ipc::Response cmd_history(std::uint64_t limit);
    ipc::Response cmd_select(std::uint64_t id);
    ipc::Response cmd_delete(std::uint64_t id);
    ipc::Response cmd_clear();
    ipc::Response cmd_clear_history(bool keep_pinned);
    ipc::Response cmd_pin(std::uint64_t id);
    ipc::Response cmd_unpin(std::uint64_t id);
    ipc::Response cmd_list_pinned();
    ipc::Response cmd_search(std::string_view query, std::uint64_t limit);
    ipc::Response cmd_status();
    ipc::Response cmd_reload();

    // Runs the command's handler. quit and subscribe, which the client task
    // answers itself, are answered ok with no effect.
    ipc::Response dispatch(ipc::Command command);

    config::Config config;
    clipboard::ClipboardManager manager;
    std::chrono::steady_clock::time_point start_time;
    EventSender event_tx;
    // Taken at start-up, so that a save still finds a descriptor when
    // connections hold all the others.
    support::SpareDescriptor save_reserve;

private:
    DaemonState(config::Config config, clipboard::ClipboardManager manager, EventSender event_tx);

    std::expected<void, Error> handle_selection_clear(const x11::SelectionClear& event);
    std::expected<void, Error> handle_selection_request(const x11::SelectionRequest& request);
    // The first entry, newest to oldest, with that id; null when there is none.
    clipboard::ClipboardEntry* find_entry(std::uint64_t id);
    // Sets or clears the pinned flag and queues the matching event.
    ipc::Response set_pinned(std::uint64_t id, bool pinned);
    // Queues without waiting; a full or closed channel drops the event.
    void send_event(ipc::Event event) const;
};

} // namespace stashel::daemon
