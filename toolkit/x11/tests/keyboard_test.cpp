/*
 * Table tests for key_from_keycode and Modifiers::from_state. Each KeyCase pairs a keycode and
 * modifier set with the expected Key. Named keys ignore shift. For letters, shift and caps lock
 * each flip the case and cancel when both are set. For symbols only shift picks the second
 * character, and caps lock is ignored. Keycodes with no mapping, from 0 up to 255, come back as
 * Key::other with the code kept. The last suite maps X state bits to Modifiers fields.
 */
#include "keyboard.hpp"

#include <gtest/gtest.h>

namespace tovik {
namespace {

using K = Key::Kind;

constexpr Modifiers none{};
constexpr Modifiers shift{.shift = true};
constexpr Modifiers caps{.caps_lock = true};
// Shift and caps lock together cancel for letters, so 38 gives 'a', but for symbols this acts like
// shift alone, so 10 gives '!'.
constexpr Modifiers shift_caps{.shift = true, .caps_lock = true};
// None of these modifiers changes the decoded character, so 38 still gives 'a'.
constexpr Modifiers ctrl_alt_super_num{.ctrl = true, .alt = true, .super = true, .num_lock = true};

struct KeyCase {
    std::uint8_t keycode;
    Modifiers modifiers;
    Key expected;
};

// Only the keycode is printed, so cases that differ only in modifiers share a printed name.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << "keycode " << int(c.keycode); }

class KeyFromKeycodeTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyFromKeycodeTest, DecodesUsLayout) {
    const KeyCase& c = GetParam();
    Key key = key_from_keycode(c.keycode, c.modifiers);
    // On failure the key's parts are printed as numbers and a character.
    EXPECT_EQ(key, c.expected) << "kind " << int(key.kind) << " char '" << key.character << "' code "
                               << int(key.keycode);
}

INSTANTIATE_TEST_SUITE_P(
    NamedKeys, KeyFromKeycodeTest,
    testing::Values(KeyCase{9, none, Key::named(K::Escape)}, KeyCase{22, none, Key::named(K::BackSpace)},
                    KeyCase{23, none, Key::named(K::Tab)}, KeyCase{36, none, Key::named(K::Return)},
                    KeyCase{65, none, Key::named(K::Space)}, KeyCase{65, shift, Key::named(K::Space)},
                    KeyCase{67, none, Key::named(K::F1)}, KeyCase{71, none, Key::named(K::F5)},
                    KeyCase{76, none, Key::named(K::F10)}, KeyCase{95, none, Key::named(K::F11)},
                    KeyCase{96, none, Key::named(K::F12)}, KeyCase{110, none, Key::named(K::Home)},
                    KeyCase{111, none, Key::named(K::Up)}, KeyCase{112, none, Key::named(K::PageUp)},
                    KeyCase{113, none, Key::named(K::Left)}, KeyCase{114, none, Key::named(K::Right)},
                    KeyCase{115, none, Key::named(K::End)}, KeyCase{116, none, Key::named(K::Down)},
                    KeyCase{117, none, Key::named(K::PageDown)}, KeyCase{118, none, Key::named(K::Insert)},
                    KeyCase{119, shift, Key::named(K::Delete)}));

INSTANTIATE_TEST_SUITE_P(
    Letters, KeyFromKeycodeTest,
    testing::Values(KeyCase{38, none, Key::chr('a')}, KeyCase{38, shift, Key::chr('A')},
                    KeyCase{38, caps, Key::chr('A')}, KeyCase{38, shift_caps, Key::chr('a')},
                    KeyCase{38, ctrl_alt_super_num, Key::chr('a')}, KeyCase{24, none, Key::chr('q')},
                    KeyCase{33, shift, Key::chr('P')}, KeyCase{46, caps, Key::chr('L')},
                    KeyCase{52, none, Key::chr('z')}, KeyCase{58, shift, Key::chr('M')}));

INSTANTIATE_TEST_SUITE_P(
    Symbols, KeyFromKeycodeTest,
    testing::Values(KeyCase{10, none, Key::chr('1')}, KeyCase{10, caps, Key::chr('1')},
                    KeyCase{10, shift, Key::chr('!')}, KeyCase{10, shift_caps, Key::chr('!')},
                    KeyCase{19, none, Key::chr('0')}, KeyCase{20, shift, Key::chr('_')},
                    KeyCase{21, none, Key::chr('=')}, KeyCase{21, shift, Key::chr('+')},
                    KeyCase{34, none, Key::chr('[')}, KeyCase{35, shift, Key::chr('}')},
                    KeyCase{47, none, Key::chr(';')}, KeyCase{47, shift, Key::chr(':')},
                    KeyCase{48, none, Key::chr('\'')}, KeyCase{48, shift, Key::chr('"')},
                    KeyCase{49, none, Key::chr('`')}, KeyCase{49, shift_caps, Key::chr('~')},
                    KeyCase{51, none, Key::chr('\\')}, KeyCase{51, shift, Key::chr('|')},
                    KeyCase{59, none, Key::chr(',')}, KeyCase{60, shift, Key::chr('>')},
                    KeyCase{61, none, Key::chr('/')}, KeyCase{61, shift, Key::chr('?')}));

// These codes lie both inside and at the ends of the keycode range, and each one keeps its own
// code in Key::other.
INSTANTIATE_TEST_SUITE_P(
    Others, KeyFromKeycodeTest,
    testing::Values(KeyCase{37, none, Key::other(37)}, KeyCase{50, shift, Key::other(50)},
                    KeyCase{62, none, Key::other(62)}, KeyCase{64, none, Key::other(64)},
                    KeyCase{66, none, Key::other(66)}, KeyCase{0, none, Key::other(0)},
                    KeyCase{8, none, Key::other(8)}, KeyCase{77, none, Key::other(77)},
                    KeyCase{94, none, Key::other(94)}, KeyCase{97, none, Key::other(97)},
                    KeyCase{120, none, Key::other(120)}, KeyCase{255, none, Key::other(255)}));

struct StateCase {
    std::uint16_t state;
    Modifiers expected;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << "state " << c.state; }

class ModifiersTest : public testing::TestWithParam<StateCase> {};

// Each case feeds from_state a raw state word and compares the whole Modifiers value.
TEST_P(ModifiersTest, ReadsStateBits) { EXPECT_EQ(Modifiers::from_state(GetParam().state), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Bits, ModifiersTest,
    testing::Values(StateCase{0x0000, {}}, StateCase{0x0001, {.shift = true}}, StateCase{0x0002, {.caps_lock = true}},
                    StateCase{0x0004, {.ctrl = true}}, StateCase{0x0008, {.alt = true}},
                    StateCase{0x0010, {.num_lock = true}}, StateCase{0x0040, {.super = true}},
                    // Mod3, Mod5 and the button bits are ignored.
                    StateCase{0x0020 | 0x0080 | 0x0100 | 0x0400, {}},
                    StateCase{0x005f, {true, true, true, true, true, true}}));

} // namespace
} // namespace tovik
