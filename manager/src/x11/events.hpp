#pragma once

// Reading the daemon's selection events off its connection, one at a time,
// for the drain on each poll tick, and keeping the owner changes that a
// transfer's wait reads before its answer, so that the drain still sees them.

#include <optional>
#include <variant>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "x11/selection.hpp"

namespace stashel::x11 {

using SelectionClear = xcb_selection_clear_event_t;
using SelectionRequest = xcb_selection_request_event_t;
using XfixesSelectionNotify = xcb_xfixes_selection_notify_event_t;
using SelectionEvent = std::variant<SelectionClear, SelectionRequest, XfixesSelectionNotify>;

// The event as one of the selection events; nothing for every other kind.
std::optional<SelectionEvent> as_selection_event(const SelectionManager& selection, const xcb_generic_event_t& event);

// Keeps the event when it is an XFixes owner change, in place of one kept
// earlier for the same selection: of the changes a wait saw, the newest of
// each selection is handled after the transfer. Other events are left alone.
void keep_owner_change(SelectionManager& selection, const xcb_generic_event_t& event);

// The next selection event: the kept owner changes first, oldest first, as
// they came before everything still queued; then what can be had without
// waiting on the socket, where events of every other kind (X errors
// included) are discarded on the way. Nothing when none is pending, or when
// the connection has failed.
std::optional<SelectionEvent> next_selection_event(SelectionManager& selection);

} // namespace stashel::x11
