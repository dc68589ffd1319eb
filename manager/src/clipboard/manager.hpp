#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <xcb/xfixes.h>

#include "clipboard/entry.hpp"
#include "clipboard/filter.hpp"
#include "clipboard/history.hpp"
#include "config/types.hpp"
#include "error.hpp"
#include "x11/selection.hpp"

namespace stashel::clipboard {

// A PRIMARY capture waiting for its debounce.
struct PendingPrimary {
    ClipboardContent content;
    std::optional<std::string> source;
    std::chrono::steady_clock::time_point since;
};

// Turns selection owner changes into history entries and holds what the
// daemon serves for CLIPBOARD and PRIMARY. The daemon's state reads and
// changes its fields directly.
class ClipboardManager {
public:
    // Interns the atoms and makes the selection window (XFixes required).
    static std::expected<ClipboardManager, Error> make(x11::Connection conn, int screen, ClipboardHistory history,
                                                       const config::Config& config);

    // XFixes owner-change notification of CLIPBOARD, and of PRIMARY when watched.
    std::expected<void, Error> start_watching();

    // A new owner's content is captured (CLIPBOARD at once, PRIMARY held for
    // the debounce); a released selection whose content the daemon holds is
    // taken over. The id of the entry the capture added or moved to the front.
    std::expected<std::optional<std::uint64_t>, Error>
    handle_xfixes_selection_notify(const xcb_xfixes_selection_notify_event_t& event);

    // Pushes the pending PRIMARY capture once the debounce has passed.
    std::optional<std::uint64_t> commit_pending_primary();

    // The road without XFixes: asks for the owner and captures a new one.
    std::expected<std::optional<std::uint64_t>, Error> poll_clipboard();
    std::expected<std::optional<std::uint64_t>, Error> poll_primary();

    // Serves the content on CLIPBOARD and records it without a source.
    std::expected<void, Error> set_clipboard(ClipboardContent content);
    // Serves a history entry and moves it to the front; false when unknown.
    std::expected<bool, Error> select_entry(std::uint64_t id);

    x11::SelectionManager selection;
    ClipboardHistory history;
    ContentFilter filter;
    std::optional<ClipboardContent> current_clipboard;
    std::optional<ClipboardContent> current_primary;
    std::optional<PendingPrimary> pending_primary;
    std::chrono::milliseconds primary_debounce;
    xcb_window_t last_clipboard_owner = 0;
    xcb_window_t last_primary_owner = 0;
    bool watch_primary;
    bool xfixes_active = false;

private:
    ClipboardManager(x11::SelectionManager selection, ClipboardHistory history, ContentFilter filter,
                     const config::BehaviorConfig& behavior);

    // The class of the owner's WM_CLASS and its content; nothing when no
    // content can be had or the filter drops it.
    struct Capture {
        ClipboardContent content;
        std::optional<std::string> source;
    };
    std::expected<std::optional<Capture>, Error> capture(xcb_atom_t selection_atom, xcb_window_t owner);
    std::expected<std::optional<std::uint64_t>, Error> poll(xcb_atom_t selection_atom, xcb_window_t& last_owner,
                                                            std::optional<ClipboardContent>& served,
                                                            std::string_view log_format);
    // Claims a selection whose owner went away, at the time of that owner's
    // claim, unless another client took it meanwhile.
    std::expected<void, Error> take_over(const xcb_xfixes_selection_notify_event_t& release,
                                         std::string_view log_line);
};

// The {:?} form of a source: None, or Some("class") with escapes.
std::string debug_source(const std::optional<std::string>& source);

// The configured debounce, held to what the steady clock can measure: a
// longer one (about 292 years) would overflow when compared with a clock
// difference.
std::chrono::milliseconds primary_debounce_from(std::uint64_t milliseconds);

} // namespace stashel::clipboard
