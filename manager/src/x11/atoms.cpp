/*
 * Interns every atom the clipboard code uses in one round trip: all requests go out before any
 * reply is read, and a table of name and member-pointer pairs fills each Atoms field in turn. The
 * other methods work on the filled value: they pick the preferred text or image target from the
 * list a selection owner offers, and map image atoms back to their MIME names.
 */
#include "x11/atoms.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "support/unicode.hpp"
#include "x11/xcb_error.hpp"

namespace stashel::x11 {

namespace {

// Pairs an atom name with the Atoms member it fills, so one loop sets every field.
struct Interned {
    const char* name;
    xcb_atom_t Atoms::*field;
};

constexpr std::array<Interned, 21> interned_atoms{{
    {"CLIPBOARD", &Atoms::clipboard},
    {"PRIMARY", &Atoms::primary},
    {"SECONDARY", &Atoms::secondary},
    {"TARGETS", &Atoms::targets},
    {"MULTIPLE", &Atoms::multiple},
    {"TIMESTAMP", &Atoms::timestamp},
    {"INCR", &Atoms::incr},
    {"UTF8_STRING", &Atoms::utf8_string},
    {"TEXT", &Atoms::text},
    {"text/plain", &Atoms::text_plain},
    {"text/plain;charset=utf-8", &Atoms::text_plain_utf8},
    {"image/png", &Atoms::image_png},
    {"image/jpeg", &Atoms::image_jpeg},
    {"image/gif", &Atoms::image_gif},
    {"image/bmp", &Atoms::image_bmp},
    {"image/webp", &Atoms::image_webp},
    {"CLIPBOARD_MANAGER", &Atoms::clipboard_manager},
    {"SAVE_TARGETS", &Atoms::save_targets},
    {"STASHEL_DATA", &Atoms::data_property},
    {"STASHEL_TARGETS", &Atoms::targets_property},
    {"STASHEL_TIMESTAMP", &Atoms::timestamp_property},
}};

// The order of `preference` decides, not the order of `offered`: with STRING and UTF8_STRING both
// offered, UTF8_STRING wins when it is listed first.
std::optional<xcb_atom_t> first_offered(std::initializer_list<xcb_atom_t> preference,
                                        std::span<const xcb_atom_t> offered) {
    for (xcb_atom_t candidate : preference)
        if (std::find(offered.begin(), offered.end(), candidate) != offered.end())
            return candidate;
    return std::nullopt;
}

} // namespace

std::expected<Atoms, Error> Atoms::intern(xcb_connection_t* conn) {
    std::array<xcb_intern_atom_cookie_t, interned_atoms.size()> cookies;
    for (std::size_t i = 0; i < interned_atoms.size(); ++i)
        cookies[i] = xcb_intern_atom(conn, 0, std::strlen(interned_atoms[i].name), interned_atoms[i].name);

    // Replies that will never be read are discarded, so that XCB does not keep them.
    auto discard_from = [&](std::size_t first) {
        for (std::size_t i = first; i < cookies.size(); ++i)
            xcb_discard_reply(conn, cookies[i].sequence);
    };
    if (auto sent = check_connection(conn); !sent) {
        discard_from(0);
        return std::unexpected(std::move(sent.error()));
    }

    Atoms atoms;
    for (std::size_t i = 0; i < interned_atoms.size(); ++i) {
        auto reply = get_reply(conn, xcb_intern_atom_reply, cookies[i]);
        if (!reply) {
            // Cookie i has been consumed, so only the later ones are discarded.
            discard_from(i + 1);
            return std::unexpected(std::move(reply.error()));
        }
        atoms.*interned_atoms[i].field = (*reply)->atom;
    }
    return atoms;
}

std::expected<std::string, Error> Atoms::name(xcb_connection_t* conn, xcb_atom_t atom) {
    auto reply = await_reply(conn, xcb_get_atom_name_reply, xcb_get_atom_name(conn, atom));
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // The name is read with its length from the reply and then lossily decoded, since nothing
    // guarantees that an atom name is UTF-8.
    std::string_view bytes(xcb_get_atom_name_name(reply->get()), xcb_get_atom_name_name_length(reply->get()));
    return support::decode_lossy(bytes);
}

std::optional<xcb_atom_t> Atoms::preferred_text_target(std::span<const xcb_atom_t> offered) const {
    // UTF-8 targets come first, then text/plain and TEXT, and STRING last.
    return first_offered({utf8_string, text_plain_utf8, text_plain, text, string}, offered);
}

std::optional<xcb_atom_t> Atoms::preferred_image_target(std::span<const xcb_atom_t> offered) const {
    return first_offered({image_png, image_jpeg, image_gif, image_webp, image_bmp}, offered);
}

bool Atoms::is_text_target(xcb_atom_t target) const {
    return target == utf8_string || target == string || target == text || target == text_plain ||
           target == text_plain_utf8;
}

// The returned views point to string literals, so they stay valid after the call.
std::optional<std::string_view> Atoms::image_mime(xcb_atom_t target) const {
    if (target == image_png) return "image/png";
    if (target == image_jpeg) return "image/jpeg";
    if (target == image_gif) return "image/gif";
    if (target == image_webp) return "image/webp";
    if (target == image_bmp) return "image/bmp";
    return std::nullopt;
}

} // namespace stashel::x11
