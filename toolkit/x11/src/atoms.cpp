/*
 * Binds each of the thirty atom names to its Atoms field through a pointer-to-member table, then
 * fills an Atoms by interning the names in table order. make runs this walk over the connection's
 * InternAtom round trip. It passes false for only_if_exists, so the server creates any name it
 * does not yet know.
 */
#include "atoms.hpp"

#include "connection.hpp"

namespace tovik {

// A name added here needs its field in Atoms and a larger array size. The entry's position sets
// when its round trip happens.
const std::array<std::pair<std::string_view, Atoms::Field>, 30> Atoms::table = {{
    {"WM_PROTOCOLS", &Atoms::wm_protocols},
    {"WM_DELETE_WINDOW", &Atoms::wm_delete_window},
    {"WM_TAKE_FOCUS", &Atoms::wm_take_focus},
    {"WM_NAME", &Atoms::wm_name},
    {"WM_CLASS", &Atoms::wm_class},
    {"WM_STATE", &Atoms::wm_state},
    {"_NET_WM_NAME", &Atoms::net_wm_name},
    {"_NET_WM_WINDOW_TYPE", &Atoms::net_wm_window_type},
    {"_NET_WM_WINDOW_TYPE_NORMAL", &Atoms::net_wm_window_type_normal},
    {"_NET_WM_WINDOW_TYPE_DIALOG", &Atoms::net_wm_window_type_dialog},
    {"_NET_WM_WINDOW_TYPE_UTILITY", &Atoms::net_wm_window_type_utility},
    {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &Atoms::net_wm_window_type_popup_menu},
    {"_NET_WM_WINDOW_TYPE_SPLASH", &Atoms::net_wm_window_type_splash},
    {"_NET_WM_STATE", &Atoms::net_wm_state},
    {"_NET_WM_STATE_ABOVE", &Atoms::net_wm_state_above},
    {"_NET_WM_STATE_STICKY", &Atoms::net_wm_state_sticky},
    {"_NET_WM_STATE_FULLSCREEN", &Atoms::net_wm_state_fullscreen},
    {"_NET_WM_STATE_FOCUSED", &Atoms::net_wm_state_focused},
    {"_NET_ACTIVE_WINDOW", &Atoms::net_active_window},
    {"_NET_WM_PID", &Atoms::net_wm_pid},
    {"_NET_FRAME_EXTENTS", &Atoms::net_frame_extents},
    {"CLIPBOARD", &Atoms::clipboard},
    {"PRIMARY", &Atoms::primary},
    {"TARGETS", &Atoms::targets},
    {"UTF8_STRING", &Atoms::utf8_string},
    {"TEXT", &Atoms::text},
    {"CARDINAL", &Atoms::cardinal},
    {"STRING", &Atoms::string},
    {"ATOM", &Atoms::atom},
    {"WINDOW", &Atoms::window},
}};

std::expected<Atoms, X11Error> Atoms::make(const Connection& conn) {
    // The lambda borrows conn, which only has to live for the duration of this call.
    return intern_each([&](std::string_view name) { return conn.intern_atom(name, false); });
}

} // namespace tovik
