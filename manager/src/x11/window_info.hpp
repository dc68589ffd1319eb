#pragma once

#include <optional>
#include <string>

#include <xcb/xcb.h>

namespace stashel::x11 {

struct WmClass {
    std::string instance;
    std::string class_name;
};

// The window's WM_CLASS; nothing for window None, a missing or empty value,
// or any failure. With only one piece the class is the empty text.
std::optional<WmClass> get_wm_class(xcb_connection_t* conn, xcb_window_t window);

} // namespace stashel::x11
