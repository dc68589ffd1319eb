/*
 * Turns XCB connection error codes and X error replies into FacilityError values that carry a
 * readable message and a short debug tag. It also wraps connecting, checking and flushing the
 * connection so that their failures come back as Error values. connect, check_connection and flush
 * all get their cause from connection_error, so each kind of connection failure is named the same
 * way wherever it shows up.
 */
#include "x11/xcb_error.hpp"

#include <fmt/format.h>

namespace stashel::x11 {

namespace {

struct ConnectionCause {
    const char* message;
    const char* debug;
};

// Maps a code from xcb_connection_has_error to its message and debug tag; any other code, 0
// included, falls to the Unknown pair.
ConnectionCause connection_cause(int code) {
    switch (code) {
    case XCB_CONN_ERROR: return {"I/O error", "IoError"};
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return {"Unsupported extension", "UnsupportedExtension"};
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return {"Insufficient memory", "InsufficientMemory"};
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return {"Maximum request length exceeded", "RequestLengthExceeded"};
    case XCB_CONN_CLOSED_PARSE_ERR: return {"Display string parse error", "DisplayParsingError"};
    case XCB_CONN_CLOSED_INVALID_SCREEN: return {"Invalid screen", "InvalidScreen"};
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return {"File descriptor passing failed", "FdPassingFailed"};
    default: return {"Unknown connection error", "Unknown"};
    }
}

// A core X error code indexes the table directly, so code 5 gives "Atom"; the table holds codes 0
// to 17, and any higher code is reported as "Extension".
const char* x_error_name(std::uint8_t code) {
    static constexpr const char* names[] = {
        "Success", "Request", "Value", "Window", "Pixmap", "Atom", "Cursor", "Font", "Match",
        "Drawable", "Access", "Alloc", "Colormap", "GContext", "IDChoice", "Name", "Length", "Implementation",
    };
    return code < std::size(names) ? names[code] : "Extension";
}

} // namespace

FacilityError connection_error(int code) {
    ConnectionCause cause = connection_cause(code);
    return FacilityError{.message = cause.message, .debug = cause.debug, .causes = {}};
}

FacilityError unsupported_extension() { return connection_error(XCB_CONN_CLOSED_EXT_NOTSUPPORTED); }

FacilityError request_length_exceeded() { return connection_error(XCB_CONN_CLOSED_REQ_LEN_EXCEED); }

// The message names the error, while the debug form reports resource_id as bad_value and the major
// and minor codes as opcodes.
FacilityError x_error(const xcb_generic_error_t& error) {
    return FacilityError{
        .message = fmt::format("X11 error {} (code {}) on request {}.{}, resource 0x{:x}, sequence {}",
                               x_error_name(error.error_code), error.error_code, error.major_code, error.minor_code,
                               error.resource_id, error.sequence),
        .debug = fmt::format("X11Error {{ error_code: {}, sequence: {}, bad_value: {}, minor_opcode: {}, "
                             "major_opcode: {} }}",
                             error.error_code, error.sequence, error.resource_id, error.minor_code, error.major_code),
        .causes = {},
    };
}

FacilityError no_resource_id() {
    return FacilityError{.message = "No resource id left to allocate", .debug = "IdsExhausted", .causes = {}};
}

std::expected<Display, Error> connect(const char* display_name) {
    int screen = 0;
    // xcb_connect returns a connection object even when it fails, so its error state is checked
    // before use; the shared_ptr disconnects it on either path.
    Connection conn(xcb_connect(display_name, &screen), xcb_disconnect);
    if (int code = xcb_connection_has_error(conn.get()))
        return std::unexpected(Error::x11_connect(connection_error(code)));
    return Display{std::move(conn), screen};
}

std::expected<void, Error> check_connection(xcb_connection_t* conn) {
    if (int code = xcb_connection_has_error(conn))
        return std::unexpected(Error::x11_connection(connection_error(code)));
    return {};
}

std::expected<void, Error> flush(xcb_connection_t* conn) {
    // xcb_flush returns 0 or less on failure, and the connection's own error code then names the
    // cause.
    if (xcb_flush(conn) <= 0)
        return std::unexpected(Error::x11_connection(connection_error(xcb_connection_has_error(conn))));
    return {};
}

} // namespace stashel::x11
