/*
 * Reads a window's WM_CLASS property, splits it at NUL bytes, drops empty pieces, and returns the
 * first two pieces as instance and class after decode_lossy.
 */
#include "x11/window_info.hpp"

#include <string_view>
#include <vector>

#include "support/unicode.hpp"
#include "x11/xcb_error.hpp"

namespace stashel::x11 {

std::optional<WmClass> get_wm_class(xcb_connection_t* conn, xcb_window_t window) {
    if (window == XCB_NONE)
        return std::nullopt;
    // Asks for up to 1024 four-byte units of type STRING without deleting the property; a property
    // of another type comes back with an empty value and so gives nothing.
    auto cookie = xcb_get_property(conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024);
    auto reply = await_reply(conn, xcb_get_property_reply, cookie);
    if (!reply)
        return std::nullopt;
    std::string_view value(static_cast<const char*>(xcb_get_property_value(reply->get())),
                           xcb_get_property_value_length(reply->get()));
    std::vector<std::string_view> pieces;
    // For example "xterm\0XTerm\0" gives the pieces xterm and XTerm, and the empty rest after the
    // last NUL ends the loop; a value with no NUL at all is a single piece.
    while (!value.empty()) {
        std::size_t end = value.find('\0');
        std::string_view piece = value.substr(0, end);
        if (!piece.empty())
            pieces.push_back(piece);
        if (end == std::string_view::npos)
            break;
        value.remove_prefix(end + 1);
    }
    if (pieces.empty())
        return std::nullopt;
    return WmClass{support::decode_lossy(pieces[0]), pieces.size() > 1 ? support::decode_lossy(pieces[1]) : ""};
}

} // namespace stashel::x11
