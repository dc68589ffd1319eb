#pragma once

#include <cstdint>

namespace tovik {

// The modifier flags of a key or pointer event's state.
struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;
    bool caps_lock = false;
    bool num_lock = false;

    // Reads Shift, Lock, Control, Mod1, Mod2 and Mod4 from the state's low byte.
    static Modifiers from_state(std::uint16_t state);

    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Key {
    enum class Kind : std::uint8_t {
        Escape, Return, Tab, BackSpace, Delete, Insert, Home, End, PageUp, PageDown,
        Left, Right, Up, Down,
        F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
        Space,
        Char,  // `character` holds the character
        Other, // `keycode` holds the raw keycode
    };

    Kind kind = Kind::Other;
    char character = 0;
    std::uint8_t keycode = 0;

    static Key named(Kind kind) { return Key{kind, 0, 0}; }
    static Key chr(char c) { return Key{Kind::Char, c, 0}; }
    static Key other(std::uint8_t keycode) { return Key{Kind::Other, 0, keycode}; }

    friend bool operator==(const Key&, const Key&) = default;
};

// Decodes an evdev keycode as a US QWERTY key, without asking the server.
Key key_from_keycode(std::uint8_t keycode, Modifiers modifiers);

} // namespace tovik
