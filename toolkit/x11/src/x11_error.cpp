/*
 * Builds the text forms of the toolkit's X11 errors. The free functions turn XCB connection codes
 * and server error packets into a ClientError holding a readable message and a debug string.
 * X11Error wraps such a cause, a number or a name, depending on its kind. message() gives the
 * user-facing text, causes() gives the wrapped message, and debug() gives the kind name with its
 * payload.
 */
#include "x11_error.hpp"

#include <fmt/format.h>
#include <xcb/xcb.h>

#include "strings.hpp"

namespace tovik {

// Codes not listed keep the generic text, so an unknown code 42 gives the debug string
// "Unknown(42)".
ClientError connection_error(int xcb_code) {
    const char* what = "unknown connection error";
    const char* name = "Unknown";
    switch (xcb_code) {
    case XCB_CONN_ERROR: what = "the connection to the X server broke"; name = "IoError"; break;
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: what = "an extension the client needs is not supported"; name = "UnsupportedExtension"; break;
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: what = "insufficient memory"; name = "InsufficientMemory"; break;
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: what = "a request exceeded the maximum request length"; name = "MaximumRequestLengthExceeded"; break;
    case XCB_CONN_CLOSED_PARSE_ERR: what = "the display name could not be parsed"; name = "DisplayParsingError"; break;
    case XCB_CONN_CLOSED_INVALID_SCREEN: what = "the display names a screen the server does not have"; name = "InvalidScreen"; break;
    case XCB_CONN_CLOSED_FDPASSING_FAILED: what = "passing a file descriptor failed"; name = "FdPassingFailed"; break;
    }
    return ClientError{.message = what, .debug = fmt::format("{}({})", name, xcb_code)};
}

namespace {

const char* core_error_name(std::uint8_t code) {
    static constexpr const char* names[] = {
        "Success",  "Request", "Value",    "Window", "Pixmap", "Atom",   "Cursor",         "Font",   "Match",
        "Drawable", "Access",  "Alloc",    "Colormap", "GContext", "IDChoice", "Name", "Length", "Implementation",
    };
    // The table holds the 18 core error codes 0 to 17 in order. Codes from 18 up, which extensions
    // use, read as "Unknown".
    return code < std::size(names) ? names[code] : "Unknown";
}

} // namespace

// The message prints the value in hex, while the debug form prints it in decimal. The major and
// minor codes identify the request that failed.
ClientError protocol_error(const xcb_generic_error_t& error) {
    const char* name = core_error_name(error.error_code);
    return ClientError{
        .message = fmt::format("X11 error {} (code {}) for request {}.{}, sequence {}, value {:#x}", name,
                               error.error_code, error.major_code, error.minor_code, error.sequence,
                               error.resource_id),
        .debug = fmt::format("X11Error {{ error_kind: {}, error_code: {}, sequence: {}, bad_value: {}, "
                             "minor_opcode: {}, major_opcode: {} }}",
                             name, error.error_code, error.sequence, error.resource_id, error.minor_code,
                             error.major_code),
    };
}

ClientError ids_exhausted() {
    return ClientError{.message = "the X11 resource identifiers are exhausted", .debug = "IdsExhausted"};
}

std::string X11Error::message() const {
    // std::get throws bad_variant_access when the payload is not a ClientError. The factories give
    // Connection, Reply and ReplyOrId a ClientError, and only those cases call it.
    auto wrapped = [&] { return std::get<ClientError>(payload_).message; };
    switch (kind_) {
    // ConnectionFailed also carries a ClientError, but it is reached through cause() and not shown
    // in the message.
    case Kind::ConnectionFailed: return "failed to connect to X11 display";
    case Kind::Connection: return "X11 connection error: " + wrapped();
    case Kind::Reply: return "X11 reply error: " + wrapped();
    case Kind::ReplyOrId: return "X11 reply or ID error: " + wrapped();
    case Kind::NoScreens: return "no screens available";
    case Kind::InvalidScreen: return fmt::format("invalid screen number: {}", std::get<std::uint64_t>(payload_));
    case Kind::WindowCreationFailed: return "failed to create window";
    case Kind::ColormapCreationFailed: return "failed to create colormap";
    case Kind::NoVisual: return fmt::format("no visual found with depth {}", std::get<std::uint64_t>(payload_));
    case Kind::KeyboardGrabFailed: return "failed to grab keyboard";
    case Kind::PointerGrabFailed: return "failed to grab pointer";
    case Kind::RandRNotAvailable: return "RandR extension not available";
    case Kind::AtomNotFound: return "atom not found: " + std::get<std::string>(payload_);
    }
    // Only a Kind value outside the enumerators gets here.
    return "unknown X11 error";
}

std::vector<std::string> X11Error::causes() const {
    // An X11Error wraps at most one level of cause, so the list has zero or one entry.
    if (const ClientError* c = cause())
        return {c->message};
    return {};
}

std::string X11Error::debug() const {
    static constexpr const char* names[] = {
        "ConnectionFailed", "Connection",         "Reply",      "ReplyOrId",          "NoScreens",
        "InvalidScreen",    "WindowCreationFailed", "ColormapCreationFailed", "NoVisual", "KeyboardGrabFailed",
        "PointerGrabFailed", "RandRNotAvailable", "AtomNotFound",
    };
    // names is indexed by the Kind value, so it must list one name per Kind, in the enum's order.
    std::string name = names[static_cast<std::size_t>(kind_)];
    if (auto* number = std::get_if<std::uint64_t>(&payload_))
        return fmt::format("{}({})", name, *number);
    // A string payload, such as AtomNotFound's name, is passed through debug_quote before being
    // placed in the parentheses.
    if (auto* text = std::get_if<std::string>(&payload_))
        return fmt::format("{}({})", name, debug_quote(*text));
    if (auto* client = std::get_if<ClientError>(&payload_))
        return fmt::format("{}({})", name, client->debug);
    // A monostate payload gives the bare name, for example NoScreens.
    return name;
}

} // namespace tovik
