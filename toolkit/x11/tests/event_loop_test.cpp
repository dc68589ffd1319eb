/*
 * Tests EventLoop's translation of raw XCB events into InputEvent values, and its construction
 * against a live Xvfb server. Each helper builder fills one specific XCB event struct, then copies
 * it into a zeroed xcb_generic_event_t, so the table-driven TranslateEventTest cases can hand
 * translate_event a plain value. test_loop builds a loop with an empty connection and fixed atom
 * and window ids, so translation runs without a server. Each table case also checks the
 * needs_redraw it expects and that running stays true. The last two tests start Xvfb, build a
 * Window and an EventLoop through make, and read real events off the socket with next_event.
 */
#include "event_loop.hpp"

#include <cstring>
#include <poll.h>

#include <gtest/gtest.h>

#include "window.hpp"
#include "x_peer.hpp"
#include "xvfb_server.hpp"

namespace tovik {
namespace {

// Window id the test loop treats as its own. The OtherWindows suite builds every event kind with
// other_window and expects each to be dropped.
constexpr std::uint32_t our_window = 0x400001;
constexpr std::uint32_t other_window = 0x600001;
// Fixed atom ids written into the test loop's Atoms. client_message builds events with them, so
// the close-request match can be checked without interning atoms on a server.
constexpr std::uint32_t wm_protocols = 300;
constexpr std::uint32_t wm_delete_window = 301;

template <typename T>
xcb_generic_event_t raw(const T& event) {
    // Keeps the memcpy inside out: an event struct larger than the generic event would not compile
    // here.
    static_assert(sizeof(T) <= sizeof(xcb_generic_event_t));
    // Value-initialised, so any bytes the specific struct does not cover read as zero.
    xcb_generic_event_t out{};
    std::memcpy(&out, &event, sizeof event);
    return out;
}

// event_x and event_y are set, but no expected Key event carries a position, so they only show
// that the coordinates are not compared.
xcb_generic_event_t key(std::uint8_t type, std::uint8_t keycode, std::uint16_t state, std::uint32_t window = our_window) {
    xcb_key_press_event_t e{};
    e.response_type = type;
    e.detail = keycode;
    e.state = state;
    e.event = window;
    e.event_x = 5;
    e.event_y = 6;
    return raw(e);
}

// The defaults x 10 and y 20 reappear in every expected pointer event that does not pass its own
// position.
xcb_generic_event_t button(std::uint8_t type, std::uint8_t number, std::int16_t x = 10, std::int16_t y = 20,
                           std::uint16_t state = 0, std::uint32_t window = our_window) {
    xcb_button_press_event_t e{};
    e.response_type = type;
    e.detail = number;
    e.event = window;
    e.event_x = x;
    e.event_y = y;
    e.state = state;
    return raw(e);
}

xcb_generic_event_t motion(std::int16_t x, std::int16_t y, std::uint16_t state) {
    xcb_motion_notify_event_t e{};
    e.response_type = XCB_MOTION_NOTIFY;
    e.event = our_window;
    e.event_x = x;
    e.event_y = y;
    e.state = state;
    return raw(e);
}

xcb_generic_event_t crossing(std::uint8_t type, std::int16_t x, std::int16_t y, std::uint32_t window = our_window) {
    xcb_enter_notify_event_t e{};
    e.response_type = type;
    e.event = window;
    e.event_x = x;
    e.event_y = y;
    return raw(e);
}

xcb_generic_event_t expose(std::uint16_t count, std::uint32_t window = our_window) {
    xcb_expose_event_t e{};
    e.response_type = XCB_EXPOSE;
    e.window = window;
    e.count = count;
    return raw(e);
}

xcb_generic_event_t configure(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                              std::uint32_t window = our_window) {
    xcb_configure_notify_event_t e{};
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = window;
    e.window = window;
    e.x = x;
    e.y = y;
    e.width = width;
    e.height = height;
    return raw(e);
}

xcb_generic_event_t focus(std::uint8_t type, std::uint32_t window = our_window) {
    xcb_focus_in_event_t e{};
    e.response_type = type;
    e.event = window;
    return raw(e);
}

// Only data32[0] carries a value. The format-8 case expects the same CloseRequested as format 32,
// so translation is not expected to check the format.
xcb_generic_event_t client_message(std::uint32_t type, std::uint32_t value, std::uint32_t window = our_window,
                                   std::uint8_t format = 32) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = format;
    e.window = window;
    e.type = type;
    e.data.data32[0] = value;
    return raw(e);
}

// Used for notify events the loop ignores, and also for type 0 and type 89, and all of them expect
// std::nullopt.
xcb_generic_event_t with_type(std::uint8_t type, std::uint32_t window = our_window) {
    // Events whose window field sits where the map and property events keep it.
    xcb_map_notify_event_t e{};
    e.response_type = type;
    e.event = window;
    e.window = window;
    return raw(e);
}

// running starts true and needs_redraw false, so each case can tell whether translation raised
// needs_redraw. The 60 fps pacing repeats what make gives for 60, as checked below.
EventLoop test_loop() {
    Atoms atoms;
    atoms.wm_protocols = wm_protocols;
    atoms.wm_delete_window = wm_delete_window;
    return EventLoop{.conn = {},
                     .frame_duration = std::chrono::nanoseconds(16'666'667),
                     .fps = 60,
                     .continuous = false,
                     .atoms = atoms,
                     .window = our_window,
                     .running = true,
                     .needs_redraw = false};
}

using E = InputEvent;
using B = MouseButton::Kind;
constexpr Modifiers no_mods{};

// expected is std::nullopt when the event must be dropped. sets_redraw is the needs_redraw value
// after translation, starting from false.
struct TranslateCase {
    std::string name;
    xcb_generic_event_t event;
    std::optional<InputEvent> expected;
    bool sets_redraw;
};

// Lets gtest print the case name instead of dumping the raw event bytes in failure messages and
// test names.
void PrintTo(const TranslateCase& c, std::ostream* os) { *os << c.name; }

class TranslateEventTest : public testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateEventTest, GivesTheToolkitEvent) {
    const TranslateCase& c = GetParam();
    EventLoop loop = test_loop();
    std::optional<InputEvent> got = loop.translate_event(c.event);
    EXPECT_EQ(got.has_value(), c.expected.has_value());
    if (got && c.expected) {
        // Comparing the variant index first reports a wrong event kind apart from a wrong field.
        EXPECT_EQ(got->value.index(), c.expected->value.index());
        EXPECT_TRUE(*got == *c.expected);
    }
    EXPECT_EQ(loop.needs_redraw, c.sets_redraw);
    // No table event stops the loop, and CloseRequested is reported as an event while running is
    // left true.
    EXPECT_TRUE(loop.running);
}

MouseButton btn(B kind, std::uint8_t number) { return MouseButton{kind, number}; }

// State bits follow ModifiersTest, with 0x4 ctrl, 0x1 shift and 0x8 alt. Buttons 4 and 5 give a
// vertical scroll of -1 or +1, and 6 and 7 a horizontal one; their releases are dropped. Buttons
// 1, 2, 3, 8 and 9 get named kinds, while 0, 10 and 12 become Other with their number kept. In the
// motion case, 0x0140 is super (0x40) plus a button bit (0x100).
INSTANTIATE_TEST_SUITE_P(
    Pointer, TranslateEventTest,
    testing::Values(
        TranslateCase{"wheel up", button(XCB_BUTTON_PRESS, 4, 3, 4, 0x4), E{E::Scroll{3, 4, 0, -1, {.ctrl = true}}},
                      false},
        TranslateCase{"wheel down", button(XCB_BUTTON_PRESS, 5), E{E::Scroll{10, 20, 0, 1, no_mods}}, false},
        TranslateCase{"wheel left", button(XCB_BUTTON_PRESS, 6), E{E::Scroll{10, 20, -1, 0, no_mods}}, false},
        TranslateCase{"wheel right", button(XCB_BUTTON_PRESS, 7), E{E::Scroll{10, 20, 1, 0, no_mods}}, false},
        TranslateCase{"wheel release", button(XCB_BUTTON_RELEASE, 4), std::nullopt, false},
        TranslateCase{"wheel right release", button(XCB_BUTTON_RELEASE, 7), std::nullopt, false},
        TranslateCase{"left press", button(XCB_BUTTON_PRESS, 1, -5, -7, 0x1),
                      E{E::MousePress{-5, -7, btn(B::Left, 1), {.shift = true}}}, false},
        TranslateCase{"middle press", button(XCB_BUTTON_PRESS, 2), E{E::MousePress{10, 20, btn(B::Middle, 2), no_mods}},
                      false},
        TranslateCase{"back press", button(XCB_BUTTON_PRESS, 8), E{E::MousePress{10, 20, btn(B::Back, 8), no_mods}},
                      false},
        TranslateCase{"button 10 press", button(XCB_BUTTON_PRESS, 10),
                      E{E::MousePress{10, 20, btn(B::Other, 10), no_mods}}, false},
        TranslateCase{"button 0 press", button(XCB_BUTTON_PRESS, 0), E{E::MousePress{10, 20, btn(B::Other, 0), no_mods}},
                      false},
        TranslateCase{"right release", button(XCB_BUTTON_RELEASE, 3, 1, 2, 0x8),
                      E{E::MouseRelease{1, 2, btn(B::Right, 3), {.alt = true}}}, false},
        TranslateCase{"forward release", button(XCB_BUTTON_RELEASE, 9),
                      E{E::MouseRelease{10, 20, btn(B::Forward, 9), no_mods}}, false},
        TranslateCase{"button 12 release", button(XCB_BUTTON_RELEASE, 12),
                      E{E::MouseRelease{10, 20, btn(B::Other, 12), no_mods}}, false},
        // The button bits of the state are not modifiers.
        TranslateCase{"motion", motion(-300, 400, 0x0140), E{E::MouseMove{-300, 400, std::nullopt, {.super = true}}},
                      false},
        TranslateCase{"enter", crossing(XCB_ENTER_NOTIFY, 7, 8), E{E::MouseEnter{7, 8}}, false},
        TranslateCase{"leave", crossing(XCB_LEAVE_NOTIFY, 7, 8), E{E::MouseLeave{}}, false}));

// Keycode 38 gives 'a', or 'A' with shift (0x1). Caps lock (0x2) leaves '1' unchanged. Keycode 37
// has no mapping and comes back as Key::other(37). Num lock (0x10) is reported as a modifier and
// does not change the key.
INSTANTIATE_TEST_SUITE_P(
    Keys, TranslateEventTest,
    testing::Values(
        TranslateCase{"a", key(XCB_KEY_PRESS, 38, 0), E{E::Key{Key::chr('a'), 38, no_mods, true}}, false},
        TranslateCase{"shift a", key(XCB_KEY_PRESS, 38, 0x1), E{E::Key{Key::chr('A'), 38, {.shift = true}, true}},
                      false},
        TranslateCase{"caps 1 release", key(XCB_KEY_RELEASE, 10, 0x2),
                      E{E::Key{Key::chr('1'), 10, {.caps_lock = true}, false}}, false},
        TranslateCase{"control", key(XCB_KEY_PRESS, 37, 0), E{E::Key{Key::other(37), 37, no_mods, true}}, false},
        TranslateCase{"escape with num lock", key(XCB_KEY_PRESS, 9, 0x10),
                      E{E::Key{Key::named(Key::Kind::Escape), 9, {.num_lock = true}, true}}, false},
        // Synthetic events (sent with SendEvent) carry the high bit of the type.
        TranslateCase{"sent return", key(XCB_KEY_PRESS | 0x80, 36, 0),
                      E{E::Key{Key::named(Key::Kind::Return), 36, no_mods, true}}, false}));

// An expose with a count of 3 still yields Expose and raises needs_redraw, so exposes are not held
// back until the last one. A configure that only moves the window still reports Resize with its
// size. Only Expose and Resize set needs_redraw. A protocols message whose value is not
// wm_delete_window, or a client message of another type, is dropped.
INSTANTIATE_TEST_SUITE_P(
    WindowEvents, TranslateEventTest,
    testing::Values(
        TranslateCase{"expose", expose(0), E{E::Expose{}}, true},
        TranslateCase{"expose with more to come", expose(3), E{E::Expose{}}, true},
        TranslateCase{"resize", configure(0, 0, 640, 480), E{E::Resize{640, 480}}, true},
        TranslateCase{"move only", configure(100, 50, 600, 420), E{E::Resize{600, 420}}, true},
        TranslateCase{"focus in", focus(XCB_FOCUS_IN), E{E::FocusIn{}}, false},
        TranslateCase{"focus out", focus(XCB_FOCUS_OUT), E{E::FocusOut{}}, false},
        TranslateCase{"delete window", client_message(wm_protocols, wm_delete_window), E{E::CloseRequested{}}, false},
        TranslateCase{"delete window format 8", client_message(wm_protocols, wm_delete_window, our_window, 8),
                      E{E::CloseRequested{}}, false},
        TranslateCase{"take focus", client_message(wm_protocols, 302), std::nullopt, false},
        TranslateCase{"other message type", client_message(999, wm_delete_window), std::nullopt, false},
        TranslateCase{"map notify", with_type(XCB_MAP_NOTIFY), std::nullopt, false},
        TranslateCase{"property notify", with_type(XCB_PROPERTY_NOTIFY), std::nullopt, false},
        TranslateCase{"reparent notify", with_type(XCB_REPARENT_NOTIFY), std::nullopt, false},
        TranslateCase{"mapping notify", with_type(XCB_MAPPING_NOTIFY), std::nullopt, false},
        TranslateCase{"keymap notify", with_type(XCB_KEYMAP_NOTIFY), std::nullopt, false},
        TranslateCase{"selection notify", with_type(XCB_SELECTION_NOTIFY), std::nullopt, false},
        TranslateCase{"error", with_type(0), std::nullopt, false},
        TranslateCase{"extension event", with_type(89), std::nullopt, false}));

INSTANTIATE_TEST_SUITE_P(
    OtherWindows, TranslateEventTest,
    testing::Values(
        TranslateCase{"key", key(XCB_KEY_PRESS, 38, 0, other_window), std::nullopt, false},
        TranslateCase{"button", button(XCB_BUTTON_PRESS, 1, 0, 0, 0, other_window), std::nullopt, false},
        TranslateCase{"wheel", button(XCB_BUTTON_PRESS, 4, 0, 0, 0, other_window), std::nullopt, false},
        TranslateCase{"enter", crossing(XCB_ENTER_NOTIFY, 1, 1, other_window), std::nullopt, false},
        TranslateCase{"expose", expose(0, other_window), std::nullopt, false},
        TranslateCase{"configure", configure(0, 0, 10, 10, other_window), std::nullopt, false},
        TranslateCase{"focus", focus(XCB_FOCUS_IN, other_window), std::nullopt, false},
        TranslateCase{"delete window", client_message(wm_protocols, wm_delete_window, other_window), std::nullopt,
                      false}));

// The event buffer comes from malloc and is handed to RawEvent, and nothing here frees it. An
// empty RawEvent is expected to translate to nothing.
TEST(TranslateEventTest, TakesOwnershipOfXcbEvents) {
    EventLoop loop = test_loop();
    xcb_generic_event_t event = expose(0);
    auto* heap = static_cast<xcb_generic_event_t*>(std::malloc(sizeof event));
    std::memcpy(heap, &event, sizeof event);
    EXPECT_TRUE(loop.translate_event(RawEvent(heap)));
    EXPECT_FALSE(loop.translate_event(RawEvent()));
}

// Translation only ever raises needs_redraw. A key press with needs_redraw already true leaves it
// set, and a close request leaves running true.
TEST(TranslateEventTest, NeverClearsTheFlags) {
    EventLoop loop = test_loop();
    loop.needs_redraw = true;
    loop.translate_event(key(XCB_KEY_PRESS, 38, 0));
    loop.translate_event(client_message(wm_protocols, wm_delete_window));
    EXPECT_TRUE(loop.needs_redraw);
    EXPECT_TRUE(loop.running);
}

// Waits on the connection's socket until poll_event yields an event.
RawEvent next_event(const Connection& conn) {
    // An empty outer result from poll_event ends the wait with nullptr. An empty inner result
    // means nothing is queued yet, so the socket is polled for up to 100 ms before the next try.
    // After 100 rounds, about ten seconds, it gives up.
    for (int i = 0; i < 100; ++i) {
        auto event = conn.poll_event();
        if (!event)
            return nullptr;
        if (*event)
            return std::move(**event);
        pollfd pfd{xcb_get_file_descriptor(conn.raw()), POLLIN, 0};
        // The poll result is ignored, because the next poll_event call decides whether an event
        // arrived.
        poll(&pfd, 1, 100);
    }
    return nullptr;
}

TEST(EventLoopTest, MakesItsOwnAtomsAndPacing) {
    stashel::testing::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    auto conn = Connection::connect(server.display());
    ASSERT_TRUE(conn) << conn.error().message();
    auto window = Window::create(*conn, WindowConfig{});
    ASSERT_TRUE(window) << window.error().message();

    // The expected frame_duration is 1e9 / fps rounded to the nearest nanosecond. For 60 that is
    // 16'666'666.67, giving 16'666'667; for 144 it is 6'944'444.44, giving 6'944'444. An fps of 0
    // is expected to fall back to one second.
    auto loop = EventLoop::make(*window, 60, false);
    ASSERT_TRUE(loop) << loop.error().message();
    EXPECT_EQ(loop->frame_duration, std::chrono::nanoseconds(16'666'667));
    EXPECT_EQ(loop->fps, 60u);
    EXPECT_FALSE(loop->continuous);
    EXPECT_TRUE(loop->running);
    // Unlike test_loop, make starts with needs_redraw set.
    EXPECT_TRUE(loop->needs_redraw);
    EXPECT_EQ(loop->window, window->id);
    EXPECT_EQ(loop->atoms.wm_delete_window, window->atoms.wm_delete_window);
    // The loop shares the window's connection rather than opening its own.
    EXPECT_EQ(loop->conn.conn, window->conn.conn);

    auto fast = EventLoop::make(*window, 144, true);
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->frame_duration, std::chrono::nanoseconds(6'944'444));
    EXPECT_TRUE(fast->continuous);
    auto zero = EventLoop::make(*window, 0, false);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->frame_duration, std::chrono::seconds(1));
}

TEST(EventLoopTest, TranslatesKeysTypedByARealClient) {
    stashel::testing::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    auto conn = Connection::connect(server.display());
    ASSERT_TRUE(conn);
    auto window = Window::create(*conn, WindowConfig{.width = 200, .height = 100});
    ASSERT_TRUE(window);
    auto loop = EventLoop::make(*window, 60, false);
    ASSERT_TRUE(loop);
    // The grab routes keys typed by another client to this window. Up to 10 attempts are made,
    // with 50 passed as the retry spacing.
    ASSERT_TRUE(window->grab_keyboard_with_retry(10, 50));

    int status = -1;
    // With --clearmodifiers, xdotool types shift, then b, then releases both, which yields four
    // key events.
    stashel::testing::run_with_display(server.display(), "xdotool key --clearmodifiers shift+b", &status);
    ASSERT_EQ(status, 0);

    std::vector<InputEvent> keys;
    // Non-key events such as exposes and focus changes are skipped. Index 1 is the b press and
    // index 2 its release.
    while (keys.size() < 4) {
        RawEvent event = next_event(loop->conn);
        ASSERT_TRUE(event) << "no further event after " << keys.size() << " keys";
        if (auto input = loop->translate_event(std::move(event)); input && input->get_if<InputEvent::Key>())
            keys.push_back(*input);
    }
    const auto* press_b = keys[1].get_if<InputEvent::Key>();
    EXPECT_EQ(press_b->key, Key::chr('B'));
    EXPECT_EQ(press_b->keycode, 56);
    EXPECT_TRUE(press_b->modifiers.shift);
    EXPECT_TRUE(press_b->pressed);
    EXPECT_FALSE(keys[2].get_if<InputEvent::Key>()->pressed);
}

} // namespace
} // namespace tovik
