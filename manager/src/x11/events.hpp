#pragma once

// Reading the daemon's selection events off its connection, one at a time,
// for the drain on each poll tick.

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

// The next selection event that can be had without waiting on the socket;
// events of every other kind (X errors included) are discarded on the way.
// Nothing when none is pending, or when the connection has failed.
std::optional<SelectionEvent> next_selection_event(const SelectionManager& selection);

} // namespace stashel::x11
