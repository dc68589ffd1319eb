/*
 * Opens the X connection through xcb and copies the chosen screen's description out of the
 * connection set-up. It wraps single requests, generating ids, interning atoms, flushing and
 * polling events, so that every failure becomes an X11Error. The xcb connection is held in a
 * shared_ptr whose deleter calls xcb_disconnect. Requests are queued first and then checked with
 * xcb_connection_has_error, because xcb reports a request it could not write only by marking the
 * whole connection broken.
 */
#include "connection.hpp"

#include <limits>
#include <string>

namespace tovik {

// Every field and the nested depth and visual lists are copied into owned vectors. The Screen
// therefore stays valid independently of the set-up data, which xcb keeps inside the connection.
Screen Screen::copy_of(const xcb_screen_t& s) {
    Screen copy{
        .root = s.root,
        .default_colormap = s.default_colormap,
        .white_pixel = s.white_pixel,
        .black_pixel = s.black_pixel,
        .current_input_masks = s.current_input_masks,
        .width_in_pixels = s.width_in_pixels,
        .height_in_pixels = s.height_in_pixels,
        .width_in_millimeters = s.width_in_millimeters,
        .height_in_millimeters = s.height_in_millimeters,
        .min_installed_maps = s.min_installed_maps,
        .max_installed_maps = s.max_installed_maps,
        .root_visual = s.root_visual,
        .backing_stores = s.backing_stores,
        .save_unders = s.save_unders != 0,
        .root_depth = s.root_depth,
        .allowed_depths = {},
    };
    // rem counts the entries still left, so each loop ends after the last depth or visual.
    for (auto d = xcb_screen_allowed_depths_iterator(&s); d.rem; xcb_depth_next(&d)) {
        Depth depth{.depth = d.data->depth, .visuals = {}};
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            depth.visuals.push_back(VisualType{
                .visual_id = v.data->visual_id,
                .visual_class = v.data->_class,
                .bits_per_rgb_value = v.data->bits_per_rgb_value,
                .colormap_entries = v.data->colormap_entries,
                .red_mask = v.data->red_mask,
                .green_mask = v.data->green_mask,
                .blue_mask = v.data->blue_mask,
            });
        }
        copy.allowed_depths.push_back(std::move(depth));
    }
    return copy;
}

std::expected<Connection, X11Error> Connection::connect(std::optional<std::string_view> display_name) {
    // A string_view need not end in a NUL, so the name is copied into a std::string for c_str().
    // Without a name, nullptr makes xcb read DISPLAY.
    std::string name = display_name ? std::string(*display_name) : std::string();
    // -1 stays when xcb could not parse a screen number. The invalid-screen case below then falls
    // through to connection_failed.
    int screen_number = -1;
    xcb_connection_t* raw = xcb_connect(display_name ? name.c_str() : nullptr, &screen_number);
    // xcb_connect always returns a connection object, also a failed one.
    std::shared_ptr<xcb_connection_t> conn(raw, xcb_disconnect);
    // Ownership is already taken above, so this failed connection is still disconnected on return.
    if (int code = xcb_connection_has_error(raw)) {
        // The client itself refuses a display that names a screen the server lacks.
        if (code == XCB_CONN_CLOSED_INVALID_SCREEN && screen_number >= 0)
            return std::unexpected(X11Error::invalid_screen(static_cast<std::uint64_t>(screen_number)));
        return std::unexpected(X11Error::connection_failed(connection_error(code)));
    }
    auto screen_num = static_cast<std::uint64_t>(screen_number);
    const xcb_setup_t* setup = xcb_get_setup(raw);
    auto roots = xcb_setup_roots_iterator(setup);
    // Screen numbers count from 0: ":0.2" on a server with two roots gives 2 >= 2 and is refused.
    if (screen_num >= static_cast<std::uint64_t>(roots.rem))
        return std::unexpected(X11Error::invalid_screen(screen_num));
    // Advances the roots iterator from the first screen to the chosen one.
    for (std::uint64_t i = 0; i < screen_num; ++i)
        xcb_screen_next(&roots);
    return Connection{.screen = Screen::copy_of(*roots.data), .conn = std::move(conn), .screen_num = screen_num};
}

std::expected<void, X11Error> Connection::check_sent() const {
    // A zero code means the connection is still usable.
    if (int code = xcb_connection_has_error(raw()))
        return std::unexpected(X11Error::connection(connection_error(code)));
    return {};
}

X11Error Connection::reply_failure(const xcb_generic_error_t* error) const {
    // The server's X error takes priority. Without one, the failure is whatever broke the
    // connection.
    if (error)
        return X11Error::reply(protocol_error(*error));
    return X11Error::reply(connection_error(xcb_connection_has_error(raw())));
}

std::expected<std::uint32_t, X11Error> Connection::generate_id() const {
    // xcb_generate_id returns -1 when it cannot hand out an id. That happens either because the
    // connection is broken or because the id range is used up, and the two cases are told apart
    // below.
    std::uint32_t id = xcb_generate_id(raw());
    if (id == static_cast<std::uint32_t>(-1)) {
        if (int code = xcb_connection_has_error(raw()))
            return std::unexpected(X11Error::reply_or_id(connection_error(code)));
        return std::unexpected(X11Error::reply_or_id(ids_exhausted()));
    }
    return id;
}

std::expected<xcb_atom_t, X11Error> Connection::intern_atom(std::string_view name, bool only_if_exists) const {
    // InternAtom carries the name's length in 16 bits: a longer name would be
    // cut and another atom interned. Such a request cannot be written.
    if (name.size() > std::numeric_limits<std::uint16_t>::max())
        return std::unexpected(X11Error::connection(connection_error(XCB_CONN_CLOSED_REQ_LEN_EXCEED)));
    // After the check above, the cast to 16 bits cannot shorten the length.
    auto cookie = xcb_intern_atom(raw(), only_if_exists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data());
    // The request is checked as sent before waiting, so a broken connection is reported as a
    // connection error rather than as a missing reply.
    if (auto sent = check_sent(); !sent)
        return std::unexpected(std::move(sent.error()));
    xcb_generic_error_t* error = nullptr;
    // Both the reply and the error are owned here, so each one is freed on every return path.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(raw(), cookie, &error));
    Reply<xcb_generic_error_t> owned_error(error);
    if (!reply)
        return std::unexpected(reply_failure(owned_error.get()));
    // The server answers None only when only_if_exists is set and the name is unknown.
    if (reply->atom == XCB_ATOM_NONE)
        return std::unexpected(X11Error::atom_not_found(std::string(name)));
    return reply->atom;
}

std::expected<void, X11Error> Connection::flush() const {
    // xcb_flush returns a positive value on success. Zero or less means the connection broke.
    if (xcb_flush(raw()) <= 0)
        return std::unexpected(X11Error::connection(connection_error(xcb_connection_has_error(raw()))));
    return {};
}

std::expected<std::optional<RawEvent>, X11Error> Connection::poll_event() const {
    // The RawEvent takes ownership of the event xcb allocated.
    if (xcb_generic_event_t* event = xcb_poll_for_event(raw()))
        return std::optional<RawEvent>(RawEvent(event));
    // A null poll means either no event is queued or the connection has died. check_sent tells the
    // two apart.
    if (auto alive = check_sent(); !alive)
        return std::unexpected(std::move(alive.error()));
    return std::optional<RawEvent>();
}

} // namespace tovik
