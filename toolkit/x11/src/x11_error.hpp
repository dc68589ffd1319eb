#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <xcb/xcb.h>

namespace tovik {

// An error of the X protocol client that an X11Error hands on as its cause.
struct ClientError {
    std::string message;
    std::string debug;

    friend bool operator==(const ClientError&, const ClientError&) = default;
};

// The client's error for a connection it reports broken (xcb_connection_has_error).
ClientError connection_error(int xcb_code);
// An X error the server answered a request with.
ClientError protocol_error(const xcb_generic_error_t& error);
// The connection's resource identifier range is used up.
ClientError ids_exhausted();

class X11Error {
public:
    enum class Kind {
        ConnectionFailed,
        Connection,
        Reply,
        ReplyOrId,
        NoScreens,
        InvalidScreen,
        WindowCreationFailed,
        ColormapCreationFailed,
        NoVisual,
        KeyboardGrabFailed,
        PointerGrabFailed,
        RandRNotAvailable,
        AtomNotFound,
    };

    static X11Error connection_failed(ClientError cause) { return {Kind::ConnectionFailed, std::move(cause)}; }
    static X11Error connection(ClientError cause) { return {Kind::Connection, std::move(cause)}; }
    static X11Error reply(ClientError cause) { return {Kind::Reply, std::move(cause)}; }
    static X11Error reply_or_id(ClientError cause) { return {Kind::ReplyOrId, std::move(cause)}; }
    static X11Error no_screens() { return {Kind::NoScreens, std::monostate{}}; }
    static X11Error invalid_screen(std::uint64_t screen) { return {Kind::InvalidScreen, screen}; }
    static X11Error window_creation_failed() { return {Kind::WindowCreationFailed, std::monostate{}}; }
    static X11Error colormap_creation_failed() { return {Kind::ColormapCreationFailed, std::monostate{}}; }
    static X11Error no_visual(std::uint8_t depth) { return {Kind::NoVisual, std::uint64_t{depth}}; }
    static X11Error keyboard_grab_failed() { return {Kind::KeyboardGrabFailed, std::monostate{}}; }
    static X11Error pointer_grab_failed() { return {Kind::PointerGrabFailed, std::monostate{}}; }
    static X11Error randr_not_available() { return {Kind::RandRNotAvailable, std::monostate{}}; }
    static X11Error atom_not_found(std::string name) { return {Kind::AtomNotFound, std::move(name)}; }

    Kind kind() const { return kind_; }

    // "invalid screen number: 3"
    std::string message() const;
    // The wrapped client error, or nullptr for the variants that wrap nothing.
    const ClientError* cause() const { return std::get_if<ClientError>(&payload_); }
    // The messages below this one, nearest first.
    std::vector<std::string> causes() const;
    // Variant name with the payload's debug form in parentheses: InvalidScreen(3).
    std::string debug() const;

    friend bool operator==(const X11Error&, const X11Error&) = default;

private:
    using Payload = std::variant<std::monostate, std::uint64_t, std::string, ClientError>;
    X11Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

} // namespace tovik
