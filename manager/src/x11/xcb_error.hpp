#pragma once

#include <cstdlib>
#include <expected>
#include <memory>
#include <type_traits>

#include <xcb/xcb.h>

#include "error.hpp"

namespace stashel::x11 {

// The daemon's one X connection, shared by everything that talks to the server.
using Connection = std::shared_ptr<xcb_connection_t>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// An XCB reply or error, freed with free().
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The connection's error state (xcb_connection_has_error code) as a facility error:
// "Unsupported extension", "I/O error", ...
FacilityError connection_error(int code);
FacilityError unsupported_extension();
FacilityError request_length_exceeded();
// An X error reply: "X11 error Atom (code 5) on request 17.0, resource 0x2a, sequence 9".
FacilityError x_error(const xcb_generic_error_t& error);
FacilityError no_resource_id();

struct Display {
    Connection conn;
    int screen = 0;
};
// Opens the display named by display_name, or by DISPLAY when null; X11Connect on failure.
std::expected<Display, Error> connect(const char* display_name);

// X11Connection when the connection has failed (a request could not be sent).
std::expected<void, Error> check_connection(xcb_connection_t* conn);
// Flushes; X11Connection when that fails.
std::expected<void, Error> flush(xcb_connection_t* conn);

// Waits for a reply: the X error it reports, or the connection's error when
// there is none, becomes X11Reply.
template <typename ReplyFn, typename Cookie>
auto get_reply(xcb_connection_t* conn, ReplyFn reply_fn, Cookie cookie)
    -> std::expected<Reply<std::remove_pointer_t<decltype(reply_fn(conn, cookie, nullptr))>>, Error> {
    xcb_generic_error_t* raw_error = nullptr;
    Reply<std::remove_pointer_t<decltype(reply_fn(conn, cookie, nullptr))>> reply(reply_fn(conn, cookie, &raw_error));
    Reply<xcb_generic_error_t> error(raw_error);
    if (reply)
        return reply;
    if (error)
        return std::unexpected(Error::x11_reply(x_error(*error)));
    return std::unexpected(Error::x11_reply(connection_error(xcb_connection_has_error(conn))));
}

// A reply to a request just sent: X11Connection when the request could not be
// sent (its reply is then discarded), else as get_reply.
template <typename ReplyFn, typename Cookie>
auto await_reply(xcb_connection_t* conn, ReplyFn reply_fn, Cookie cookie) -> decltype(get_reply(conn, reply_fn, cookie)) {
    if (auto sent = check_connection(conn); !sent) {
        xcb_discard_reply(conn, cookie.sequence);
        return std::unexpected(std::move(sent.error()));
    }
    return get_reply(conn, reply_fn, cookie);
}

} // namespace stashel::x11
