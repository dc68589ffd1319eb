#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "error.hpp"
#include "x11/atoms.hpp"
#include "x11/xcb_error.hpp"

namespace stashel::x11 {

using SelectionClear = xcb_selection_clear_event_t;
using SelectionRequest = xcb_selection_request_event_t;
using XfixesSelectionNotify = xcb_xfixes_selection_notify_event_t;
using SelectionEvent = std::variant<SelectionClear, SelectionRequest, XfixesSelectionNotify>;

// A selection event read off the connection before its turn, with the full
// sequence number of the last request of ours the server had read when it
// sent the event.
struct KeptEvent {
    SelectionEvent event;
    std::uint32_t sequence = 0;
};

// The daemon's own unmapped window, named "stashel": owner of every
// selection the daemon serves, the window on which XFixes owner changes are
// selected, and parent of the requestor windows that transfers make for
// themselves. Dropping it releases what it owns and destroys the window.
class SelectionManager {
public:
    // Fails with X11Connection "Unsupported extension" when the server lacks XFixes.
    static std::expected<SelectionManager, Error> make(Connection conn, int screen, const Atoms& atoms);

    SelectionManager(SelectionManager&& other) noexcept;
    SelectionManager& operator=(SelectionManager&& other) noexcept;
    ~SelectionManager();

    // XFixes owner-change notification (set owner, window destroyed, client closed).
    std::expected<void, Error> watch_selection(xcb_atom_t selection);
    // A claim at the given server time, or at one fetched now when none is
    // given; a claim the server did not grant is logged and still succeeds.
    // A time older than another client's claim is refused by the server, so
    // a stale take-over never steals the selection from a newer owner.
    std::expected<void, Error> claim_ownership(xcb_atom_t selection, std::optional<xcb_timestamp_t> time = {});
    // Asks the server for the owner and gives the selection up, at the time of
    // the daemon's last granted claim, when it is the daemon's window,
    // whatever `owned` says; a selection another client holds is only marked
    // lost, never set to None.
    std::expected<void, Error> release_ownership(xcb_atom_t selection);
    void handle_selection_clear(xcb_atom_t selection);

    // The selection's owner as the server reports it (None is 0).
    std::expected<xcb_window_t, Error> current_owner(xcb_atom_t selection) const;

    // The server's time now: that of an empty value written over the
    // window's STASHEL_TIMESTAMP. Selection events read on the way are kept.
    // Nothing when the server refuses the write (the window was destroyed by
    // another client).
    std::expected<std::optional<xcb_timestamp_t>, Error> server_time();

    xcb_connection_t* raw() const { return conn.get(); }

    Connection conn;
    xcb_window_t window = 0;
    Atoms atoms;
    std::set<xcb_atom_t> owned;
    // The server time of the daemon's last granted claim of each selection,
    // kept when the selection is lost: a release gives up only that claim.
    std::map<xcb_atom_t, xcb_timestamp_t> claim_times;
    // The XFixes event base: its SelectionNotify has this response type.
    std::uint8_t xfixes_first_event = 0;
    // Selection events read before their turn, oldest first: owner changes a
    // transfer's wait read before its answer, what a wait for the server's
    // time read, and what the drain read ahead to find the newest owner
    // change of each selection. The drain reads them before anything still
    // queued (x11/events).
    std::deque<KeptEvent> kept_events;

private:
    SelectionManager() = default;
    void teardown();
    // The atom's name for a log line whose level is enabled; empty when unknown.
    std::string log_name(xcb_atom_t atom) const;
};

} // namespace stashel::x11
