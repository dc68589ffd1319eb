#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "error.hpp"
#include "x11/atoms.hpp"
#include "x11/xcb_error.hpp"

namespace stashel::x11 {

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
    // A claim the server did not grant is logged and still succeeds.
    std::expected<void, Error> claim_ownership(xcb_atom_t selection);
    // Asks the server for the owner and gives the selection up when it is the
    // daemon's window, whatever `owned` says; a selection another client
    // holds is only marked lost, never set to None.
    std::expected<void, Error> release_ownership(xcb_atom_t selection);
    void handle_selection_clear(xcb_atom_t selection);

    // The selection's owner as the server reports it (None is 0).
    std::expected<xcb_window_t, Error> current_owner(xcb_atom_t selection) const;

    xcb_connection_t* raw() const { return conn.get(); }

    Connection conn;
    xcb_window_t window = 0;
    Atoms atoms;
    std::set<xcb_atom_t> owned;
    // The XFixes event base: its SelectionNotify has this response type.
    std::uint8_t xfixes_first_event = 0;
    // Owner changes a transfer's wait read before its answer, the newest of
    // each selection, oldest first; the drain reads them (x11/events).
    std::vector<xcb_xfixes_selection_notify_event_t> owner_changes;

private:
    SelectionManager() = default;
    void teardown();
    // The atom's name for a log line whose level is enabled; empty when unknown.
    std::string log_name(xcb_atom_t atom) const;
};

} // namespace stashel::x11
