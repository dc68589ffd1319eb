#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include <xcb/xcb.h>

#include "error.hpp"

namespace stashel::x11 {

// The daemon's interned atoms. ATOM and STRING are the predefined 4 and 31.
struct Atoms {
    xcb_atom_t clipboard = 0;
    xcb_atom_t primary = 0;
    xcb_atom_t secondary = 0;
    xcb_atom_t targets = 0;
    xcb_atom_t multiple = 0;
    xcb_atom_t timestamp = 0;
    xcb_atom_t atom = XCB_ATOM_ATOM;
    xcb_atom_t incr = 0;
    xcb_atom_t utf8_string = 0;
    xcb_atom_t string = XCB_ATOM_STRING;
    xcb_atom_t text = 0;
    xcb_atom_t text_plain = 0;
    xcb_atom_t text_plain_utf8 = 0;
    xcb_atom_t image_png = 0;
    xcb_atom_t image_jpeg = 0;
    xcb_atom_t image_gif = 0;
    xcb_atom_t image_bmp = 0;
    xcb_atom_t image_webp = 0;
    xcb_atom_t clipboard_manager = 0;
    xcb_atom_t save_targets = 0;
    xcb_atom_t data_property = 0;
    xcb_atom_t targets_property = 0;
    xcb_atom_t timestamp_property = 0;

    // All InternAtom requests are sent before the first reply is read.
    static std::expected<Atoms, Error> intern(xcb_connection_t* conn);

    // The atom's name; invalid UTF-8 comes back with U+FFFD.
    static std::expected<std::string, Error> name(xcb_connection_t* conn, xcb_atom_t atom);

    // The first of UTF8_STRING, text/plain;charset=utf-8, text/plain, TEXT, STRING offered.
    std::optional<xcb_atom_t> preferred_text_target(std::span<const xcb_atom_t> offered) const;
    // The first of image/png, image/jpeg, image/gif, image/webp, image/bmp offered.
    std::optional<xcb_atom_t> preferred_image_target(std::span<const xcb_atom_t> offered) const;

    bool is_text_target(xcb_atom_t target) const;
    // The MIME name of one of the five image targets, or nothing.
    std::optional<std::string_view> image_mime(xcb_atom_t target) const;
};

} // namespace stashel::x11
