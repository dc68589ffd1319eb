#pragma once

#include <string>
#include <variant>
#include <vector>

#include <cairo.h>

#include "x11_error.hpp"

namespace tovik {

// A cairo status as capitalised words: CAIRO_STATUS_INVALID_SIZE is "Invalid Size".
std::string cairo_status_words(cairo_status_t status);
// The same name in one word: "InvalidSize".
std::string cairo_status_name(cairo_status_t status);

class RenderError {
public:
    enum class Kind { Cairo, SurfaceCreationFailed, ContextCreationFailed, X11, InvalidFont, Pango };

    static RenderError cairo(cairo_status_t status) { return {Kind::Cairo, status}; }
    static RenderError surface_creation_failed() { return {Kind::SurfaceCreationFailed, std::monostate{}}; }
    static RenderError context_creation_failed() { return {Kind::ContextCreationFailed, std::monostate{}}; }
    static RenderError x11(X11Error error) { return {Kind::X11, std::move(error)}; }
    static RenderError invalid_font(std::string description) { return {Kind::InvalidFont, std::move(description)}; }
    static RenderError pango() { return {Kind::Pango, std::monostate{}}; }

    Kind kind() const { return kind_; }
    const cairo_status_t* status() const { return std::get_if<cairo_status_t>(&payload_); }
    const X11Error* x11_error() const { return std::get_if<X11Error>(&payload_); }

    // "cairo error: Invalid Size"
    std::string message() const;
    // Cairo and X11 hand on their status or X11Error as the cause.
    bool has_cause() const { return kind_ == Kind::Cairo || kind_ == Kind::X11; }
    // The messages below this one, nearest first.
    std::vector<std::string> causes() const;
    // Cairo(InvalidSize), X11(InvalidScreen(3)), InvalidFont("Sans 12")
    std::string debug() const;

    friend bool operator==(const RenderError&, const RenderError&) = default;

private:
    using Payload = std::variant<std::monostate, cairo_status_t, X11Error, std::string>;
    RenderError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

} // namespace tovik
