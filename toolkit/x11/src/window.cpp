/*
 * Creates and manages one top-level X window. Window::create checks the geometry against the
 * protocol's 16-bit fields and interns the atoms. When asked, it also sets up a 32-bit ARGB visual
 * with its own colormap. It then issues CreateWindow, writes the name, class, window type and
 * WM_PROTOCOLS properties, maps the window when asked and flushes, stopping with the error of the
 * first check_sent that fails. The Window owns its id and colormap through owned_, which moves
 * hand over and release clears before destroying them.
 */
#include "window.hpp"

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

namespace tovik {

std::uint32_t window_type_atom(const Atoms& atoms, WindowType type) {
    switch (type) {
    case WindowType::Normal: return atoms.net_wm_window_type_normal;
    case WindowType::Dialog: return atoms.net_wm_window_type_dialog;
    case WindowType::Utility: return atoms.net_wm_window_type_utility;
    case WindowType::PopupMenu: return atoms.net_wm_window_type_popup_menu;
    case WindowType::Splash: return atoms.net_wm_window_type_splash;
    }
    // Reached only for a value outside the enumerators, which falls back to the normal type.
    return atoms.net_wm_window_type_normal;
}

std::optional<std::uint32_t> find_argb_visual(const Screen& screen) {
    // Depths are searched in the screen's order, and within depth 32 only a TrueColor visual
    // counts. A screen without one yields nullopt, and create then keeps the root visual.
    for (const Depth& depth : screen.allowed_depths) {
        if (depth.depth != 32)
            continue;
        for (const VisualType& visual : depth.visuals)
            if (visual.visual_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                return visual.visual_id;
    }
    return std::nullopt;
}

std::pair<std::int32_t, std::int32_t> centred_position(const Screen& screen, std::uint32_t width,
                                                       std::uint32_t height) {
    // The sizes are made signed before subtracting, so a window larger than the screen gets a
    // negative offset instead of a wrapped unsigned one: a 1400-wide window on a 1280-wide screen
    // gives x = -60.
    std::int32_t x = (static_cast<std::int32_t>(screen.width_in_pixels) - static_cast<std::int32_t>(width)) / 2;
    std::int32_t y = (static_cast<std::int32_t>(screen.height_in_pixels) - static_cast<std::int32_t>(height)) / 2;
    return {x, y};
}

namespace {

std::expected<void, X11Error> replace_property(const Connection& conn, std::uint32_t window, xcb_atom_t property,
                                               xcb_atom_t type, std::uint8_t format, std::uint32_t count,
                                               const void* data) {
    // ChangeProperty has no reply, so only a failure to send is reported; an error from the server
    // arrives later as an event.
    xcb_change_property(conn.raw(), XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
    return conn.check_sent();
}

std::expected<void, X11Error> replace_text(const Connection& conn, std::uint32_t window, xcb_atom_t property,
                                           xcb_atom_t type, const std::string& text) {
    // Text goes out as format 8 with its byte count, so no terminating NUL is added and embedded
    // NULs are kept, as WM_CLASS needs.
    return replace_property(conn, window, property, type, 8, static_cast<std::uint32_t>(text.size()), text.data());
}

} // namespace

std::expected<Window, X11Error> Window::create(Connection conn, WindowConfig config) {
    // CreateWindow carries the geometry in 16-bit fields, where larger values
    // would wrap into another window than the one asked for.
    constexpr std::uint32_t max_extent = std::numeric_limits<std::uint16_t>::max();
    // Width, height and border width above 65535 are refused rather than truncated by the casts
    // further down.
    if (config.width > max_extent || config.height > max_extent || config.border_width > max_extent)
        return std::unexpected(X11Error::window_creation_failed());
    const auto [x, y] = config.position ? *config.position : centred_position(conn.screen, config.width, config.height);
    auto fits_coordinate = [](std::int32_t v) {
        return v >= std::numeric_limits<std::int16_t>::min() && v <= std::numeric_limits<std::int16_t>::max();
    };
    // The position must fit in int16 for the same reason, so an explicit x of 40000 is refused.
    if (!fits_coordinate(x) || !fits_coordinate(y))
        return std::unexpected(X11Error::window_creation_failed());

    auto atoms = Atoms::make(conn);
    if (!atoms)
        return std::unexpected(std::move(atoms.error()));

    std::uint32_t visual = conn.screen.root_visual;
    std::uint8_t depth = conn.screen.root_depth;
    std::optional<std::uint32_t> colormap;
    // A colormap is created only when a matching visual is found, because CreateWindow with a
    // visual other than its parent's needs a colormap of that visual. Without one, the window
    // keeps the root visual and depth, and the only sign is a warning.
    if (config.argb) {
        if (auto argb_visual = find_argb_visual(conn.screen)) {
            auto id = conn.generate_id();
            if (!id)
                return std::unexpected(std::move(id.error()));
            xcb_create_colormap(conn.raw(), XCB_COLORMAP_ALLOC_NONE, *id, conn.screen.root, *argb_visual);
            if (auto sent = conn.check_sent(); !sent)
                return std::unexpected(std::move(sent.error()));
            colormap = *id;
            visual = *argb_visual;
            depth = 32;
        } else {
            spdlog::warn("No ARGB visual found, falling back to default");
        }
    }

    auto id = conn.generate_id();
    if (!id)
        return std::unexpected(std::move(id.error()));

    // Values in the order of their mask bits.
    std::uint32_t mask = 0;
    std::vector<std::uint32_t> values;
    if (config.background) {
        mask |= XCB_CW_BACK_PIXEL;
        values.push_back(*config.background);
    }
    // The border pixel is always set, to 0. With a 32-bit visual, the default of copying the
    // parent's border would not match the window's depth. The values must be pushed in the order
    // of their mask bits, or each value would go to the wrong attribute.
    mask |= XCB_CW_BORDER_PIXEL;
    values.push_back(0);
    mask |= XCB_CW_OVERRIDE_REDIRECT;
    values.push_back(config.override_redirect ? 1 : 0);
    mask |= XCB_CW_EVENT_MASK;
    values.push_back(window_event_mask);
    if (colormap) {
        mask |= XCB_CW_COLORMAP;
        values.push_back(*colormap);
    }
    // These narrowing casts lose nothing, because width, height, border and position were
    // range-checked above.
    xcb_create_window(conn.raw(), depth, *id, conn.screen.root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(config.width),
                      static_cast<std::uint16_t>(config.height), static_cast<std::uint16_t>(config.border_width),
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values.data());
    if (auto sent = conn.check_sent(); !sent)
        return std::unexpected(std::move(sent.error()));

    // The fields and owned_ are set before the properties are written, so a failure below returns
    // through this Window's destructor, which destroys the new window and its colormap.
    Window window;
    window.conn = std::move(conn);
    window.colormap = colormap;
    window.atoms = *atoms;
    window.x = x;
    window.y = y;
    window.width = config.width;
    window.height = config.height;
    window.id = *id;
    window.visual = visual;
    window.depth = depth;
    window.owned_ = true;

    const Connection& c = window.conn;
    if (auto r = replace_text(c, window.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, config.title); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = replace_text(c, window.id, window.atoms.net_wm_name, window.atoms.utf8_string, config.title); !r)
        return std::unexpected(std::move(r.error()));
    // WM_CLASS is written as instance and class, both set to class_name, each followed by a NUL:
    // "app" becomes "app\0app\0", eight bytes.
    if (!config.class_name.empty()) {
        std::string both = config.class_name;
        both.push_back('\0');
        both += config.class_name;
        both.push_back('\0');
        if (auto r = replace_text(c, window.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, both); !r)
            return std::unexpected(std::move(r.error()));
    }
    std::uint32_t type = window_type_atom(window.atoms, config.window_type);
    // _NET_WM_WINDOW_TYPE holds exactly one 32-bit ATOM.
    if (auto r = replace_property(c, window.id, window.atoms.net_wm_window_type, window.atoms.atom, 32, 1, &type); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = set_protocols(c, window.id, window.atoms); !r)
        return std::unexpected(std::move(r.error()));
    // Mapping comes after all properties are written, so a window manager already sees them when
    // it is asked to manage the window.
    if (config.map) {
        if (auto r = window.map(); !r)
            return std::unexpected(std::move(r.error()));
    }
    // The flush sends the buffered requests, so the window exists on the server without waiting
    // for the caller's next flush.
    if (auto r = c.flush(); !r)
        return std::unexpected(std::move(r.error()));
    return window;
}

std::expected<void, X11Error> Window::map() const {
    xcb_map_window(conn.raw(), id);
    return conn.check_sent();
}

std::expected<void, X11Error> Window::focus() const {
    // XCB_CURRENT_TIME lets the server apply the focus change at its own current time.
    xcb_set_input_focus(conn.raw(), XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
    return conn.check_sent();
}

std::expected<void, X11Error> Window::set_protocols(const Connection& conn, std::uint32_t window,
                                                    const Atoms& atoms) {
    std::uint32_t protocols[] = {atoms.wm_delete_window, atoms.wm_take_focus};
    // Both atoms go out as one 32-bit ATOM list of two entries, replacing any earlier list.
    return replace_property(conn, window, atoms.wm_protocols, atoms.atom, 32, 2, protocols);
}

std::expected<void, X11Error> Window::grab_keyboard_with_retry(std::uint32_t attempts, std::uint64_t pause_ms) const {
    // With attempts 0 the loop never runs, and keyboard_grab_failed comes back without any request
    // being sent. Each attempt is a round trip. A missing reply ends the loop at once with the
    // reply error, while a refused status, such as a keyboard already grabbed elsewhere, leads to
    // a pause and another try. No pause follows the last attempt.
    for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
        auto cookie = xcb_grab_keyboard(conn.raw(), 0, id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (auto sent = conn.check_sent(); !sent)
            return std::unexpected(std::move(sent.error()));
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(conn.raw(), cookie, &error));
        Reply<xcb_generic_error_t> owned_error(error);
        if (!reply)
            return std::unexpected(conn.reply_failure(owned_error.get()));
        if (reply->status == XCB_GRAB_STATUS_SUCCESS)
            return {};
        if (attempt < attempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return std::unexpected(X11Error::keyboard_grab_failed());
}

std::expected<void, X11Error> Window::ungrab_keyboard() const {
    xcb_ungrab_keyboard(conn.raw(), XCB_CURRENT_TIME);
    return conn.check_sent();
}

// owned_ is exchanged to false in the source, so only the new object will destroy the window.
Window::Window(Window&& other) noexcept
    : conn(std::move(other.conn)), colormap(other.colormap), atoms(other.atoms), x(other.x), y(other.y),
      width(other.width), height(other.height), id(other.id), visual(other.visual), depth(other.depth),
      owned_(std::exchange(other.owned_, false)) {}

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        // Any window this object owned is destroyed before it takes over the other's.
        release();
        conn = std::move(other.conn);
        colormap = other.colormap;
        atoms = other.atoms;
        x = other.x;
        y = other.y;
        width = other.width;
        height = other.height;
        id = other.id;
        visual = other.visual;
        depth = other.depth;
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

Window::~Window() { release(); }

// owned_ is cleared first, so each ownership is released at most once, and a moved-from Window
// sends nothing. The colormap is freed only if the connection reports no error after the destroy
// request.
void Window::release() {
    if (!owned_)
        return;
    owned_ = false;
    xcb_destroy_window(conn.raw(), id);
    if (xcb_connection_has_error(conn.raw()))
        return;
    if (colormap)
        xcb_free_colormap(conn.raw(), *colormap);
}

} // namespace tovik
