/*
 * Turns raw X key event data into toolkit values without a server round trip. from_state splits an
 * event's state bit mask into modifier flags, and key_from_keycode maps a keycode to a named key,
 * a character or an opaque code using fixed tables. Named keys are tried first, then the character
 * rows, where the modifier flags pick between each row's plain and shifted character.
 */
#include "keyboard.hpp"

#include <string>

#include <xcb/xcb.h>

namespace tovik {

Modifiers Modifiers::from_state(std::uint16_t state) {
    return Modifiers{
        .shift = (state & XCB_MOD_MASK_SHIFT) != 0,
        .ctrl = (state & XCB_MOD_MASK_CONTROL) != 0,
        .alt = (state & XCB_MOD_MASK_1) != 0,
        .super = (state & XCB_MOD_MASK_4) != 0,
        .caps_lock = (state & XCB_MOD_MASK_LOCK) != 0,
        .num_lock = (state & XCB_MOD_MASK_2) != 0,
    };
}

namespace {

// One run of keys on consecutive keycodes. plain and shifted are parallel strings of equal length,
// and letters marks rows where Caps Lock also flips case.
struct CharRow {
    std::uint8_t first;
    const char* plain;
    const char* shifted;
    bool letters;
};

// Consecutive keycodes from `first`, one character each.
constexpr CharRow char_rows[] = {
    {10, "1234567890-=", "!@#$%^&*()_+", false},
    {24, "qwertyuiop", "QWERTYUIOP", true},
    {34, "[]", "{}", false},
    {38, "asdfghjkl", "ASDFGHJKL", true},
    {47, ";'`", ":\"~", false},
    {51, "\\", "|", false},
    {52, "zxcvbnm", "ZXCVBNM", true},
    {59, ",./", "<>?", false},
};

// Writes through kind only when it returns true. Keycodes 67 to 76 map by offset onto F1 to F10,
// which relies on F1..F10 being adjacent in Key::Kind; F11 and F12 sit apart at 95 and 96.
bool named_key(std::uint8_t keycode, Key::Kind* kind) {
    using K = Key::Kind;
    if (keycode >= 67 && keycode <= 76) {
        *kind = static_cast<K>(static_cast<int>(K::F1) + (keycode - 67));
        return true;
    }
    switch (keycode) {
    case 9: *kind = K::Escape; return true;
    case 22: *kind = K::BackSpace; return true;
    case 23: *kind = K::Tab; return true;
    case 36: *kind = K::Return; return true;
    case 65: *kind = K::Space; return true;
    case 95: *kind = K::F11; return true;
    case 96: *kind = K::F12; return true;
    case 110: *kind = K::Home; return true;
    case 111: *kind = K::Up; return true;
    case 112: *kind = K::PageUp; return true;
    case 113: *kind = K::Left; return true;
    case 114: *kind = K::Right; return true;
    case 115: *kind = K::End; return true;
    case 116: *kind = K::Down; return true;
    case 117: *kind = K::PageDown; return true;
    case 118: *kind = K::Insert; return true;
    case 119: *kind = K::Delete; return true;
    }
    return false;
}

} // namespace

Key key_from_keycode(std::uint8_t keycode, Modifiers modifiers) {
    if (Key::Kind kind; named_key(keycode, &kind))
        return Key::named(kind);
    for (const CharRow& row : char_rows) {
        std::size_t length = std::char_traits<char>::length(row.plain);
        if (keycode < row.first || keycode >= row.first + length)
            continue;
        std::size_t i = keycode - row.first;
        // For letters, Shift and Caps Lock cancel out: keycode 25 lies in the row starting at 24,
        // so i is 1, giving 'w', or 'W' when exactly one of them is on. Other rows follow Shift
        // alone, so keycode 10 with Shift gives '!'.
        bool upper = row.letters ? modifiers.shift != modifiers.caps_lock : modifiers.shift;
        return Key::chr(upper ? row.shifted[i] : row.plain[i]);
    }
    // Unmapped keycodes keep their raw value.
    return Key::other(keycode);
}

} // namespace tovik
