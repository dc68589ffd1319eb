#pragma once

// Reading the daemon's selection events off its connection, one at a time,
// for the drain on each poll tick, and keeping the selection events that a
// wait reads before its answer, so that the drain still sees them.
//
// Events are read up to a poll tick late, so an owner change may be stale
// by the time it is handled: only the newest kept change of each selection
// is acted on, and a capture takes content only from the owner its change
// names (owner_changed_before).

#include <cstdint>
#include <optional>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "x11/selection.hpp"

namespace stashel::x11 {

// The event as one of the selection events; nothing for every other kind.
std::optional<SelectionEvent> as_selection_event(const SelectionManager& selection, const xcb_generic_event_t& event);

// Keeps the event for the drain when it is a selection event; an X error
// (of an unchecked request: nothing waits for it) is logged at DEBUG and
// discarded, every other event is discarded. Of the owner changes of one
// selection at most three are kept: the newest, which the drain acts on,
// and the two that owner_changed_before needs.
void keep_selection_event(SelectionManager& selection, const xcb_generic_event_t& event);

// Keeps the event when it is an XFixes owner change, as keep_selection_event
// does; other events are left alone.
void keep_owner_change(SelectionManager& selection, const xcb_generic_event_t& event);

// True when an owner change of the selection is kept: it is newer than one
// taken off before it.
bool owner_change_kept(const SelectionManager& selection, xcb_atom_t selection_atom);

// True when a kept owner change of the selection to a window other than
// owner was sent before the server read our request of that sequence
// number: a conversion asked by that request went to that newer owner.
bool owner_changed_before(const SelectionManager& selection, xcb_atom_t selection_atom, xcb_window_t owner,
                          std::uint32_t request_sequence);

// The next selection event. Everything the connection has without waiting
// is read first and kept; then the kept events come off oldest first, and
// an owner change is passed over when a newer one of its selection is kept.
// Nothing when none is pending, or when the connection has failed.
std::optional<SelectionEvent> next_selection_event(SelectionManager& selection);

} // namespace stashel::x11
