#pragma once

#include <cstring>

#include <xcb/xcb.h>

namespace stashel::testing {

// Tells the requestor how a conversion ended: the property written, or
// XCB_NONE for a refusal. A SelectionNotify must go by SendEvent in the
// 32-byte wire form, whatever the size of libxcb's struct.
inline void send_selection_notify(xcb_connection_t* c, const xcb_selection_request_event_t& request,
                                  xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    char wire[32] = {};
    std::memcpy(wire, &notify, sizeof notify);
    xcb_send_event(c, 0, request.requestor, 0, wire);
}

} // namespace stashel::testing
