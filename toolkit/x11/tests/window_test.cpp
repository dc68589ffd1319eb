/*
 * Tests window creation against a private Xvfb server. Each fixture connects the code under test,
 * then opens a second client (XPeer) that reads back attributes and geometry, and runs xprop on
 * the same display to read properties. create() makes a window and then does a round trip, so
 * queries from the peer see what the server now holds. RequestCounter brackets a call between two
 * GetInputFocus sequence numbers to count exactly how many requests it sent. The pure helpers
 * find_argb_visual and centred_position are tested on hand-built Screen values, with no server.
 */
#include "window.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "x_peer.hpp"
#include "xvfb_server.hpp"

namespace tovik {
namespace {

using stashel::testing::run_with_display;
using stashel::testing::XvfbServer;

class WindowTest : public testing::Test {
protected:
    // Arguments go straight to XvfbServer; the subclasses use them to disable Composite or to set
    // a 1920x1080 screen.
    explicit WindowTest(std::vector<std::string> server_args = {}) : server(std::move(server_args)) {}

    // The order matters: the server must be up before connecting, and the peer joins the same
    // display. A fatal ASSERT here stops the test body from running.
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.failure();
        auto c = Connection::connect(server.display());
        ASSERT_TRUE(c) << c.error().message();
        conn = *c;
        peer = std::make_unique<xtest::XPeer>(server.display());
        ASSERT_TRUE(peer->ok());
    }

    // The round trip after creation lets the peer and xprop see the window and its properties.
    // CreationSendsNoOtherRequests counts it as one request.
    Window create(WindowConfig config) {
        auto window = Window::create(conn, std::move(config));
        EXPECT_TRUE(window) << window.error().message();
        sync();
        return std::move(*window);
    }

    // A round trip on the connection under test: the server has handled
    // everything it sent, so the peer sees the result.
    void sync() { free(xcb_get_input_focus_reply(conn.raw(), xcb_get_input_focus(conn.raw()), nullptr)); }

    // Returns xprop's whole output, trailing newline included, so tests compare complete lines.
    std::string xprop(std::uint32_t window, const std::string& property) {
        return run_with_display(server.display(), "xprop -id " + std::to_string(window) + " " + property);
    }

    XvfbServer server;
    Connection conn;
    std::unique_ptr<xtest::XPeer> peer;
};

// With argb set, the window needs its own colormap for the depth-32 visual. The peer checks from
// the server side that the visual and colormap really were applied, and the empty log shows no
// fallback happened.
TEST_F(WindowTest, ArgbWindowGetsTheDepth32TrueColorVisualAndAColormap) {
    xtest::LogCapture log;
    Window window = create(WindowConfig{.title = "popup", .argb = true});
    EXPECT_EQ(window.depth, 32);
    ASSERT_TRUE(window.colormap);
    EXPECT_EQ(window.visual, find_argb_visual(conn.screen));
    EXPECT_EQ(log.text(), "");

    auto attributes = peer->attributes(window.id);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->visual, window.visual);
    EXPECT_EQ(attributes->colormap, *window.colormap);
    auto geometry = peer->geometry(window.id);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->depth, 32);
}

class WindowWithoutCompositeTest : public WindowTest {
protected:
    WindowWithoutCompositeTest() : WindowTest({"-extension", "Composite"}) {}
};

TEST_F(WindowWithoutCompositeTest, ArgbFallsBackToTheRootVisualWithOneWarning) {
    // If such a visual still existed, the fallback could not be reached, so the test stops here.
    ASSERT_FALSE(find_argb_visual(conn.screen)) << "this server offers a depth-32 TrueColor visual";
    xtest::LogCapture log;
    Window window = create(WindowConfig{.argb = true});
    EXPECT_EQ(log.text(), "[warning] No ARGB visual found, falling back to default\n");
    EXPECT_EQ(window.depth, conn.screen.root_depth);
    EXPECT_EQ(window.visual, conn.screen.root_visual);
    EXPECT_FALSE(window.colormap);
    auto geometry = peer->geometry(window.id);
    ASSERT_TRUE(geometry);
    // On this server the root depth is 24, so the fallback window reports 24 rather than 32.
    EXPECT_EQ(geometry->depth, 24);
}

TEST_F(WindowTest, WithoutArgbUsesTheRootVisualSilently) {
    xtest::LogCapture log;
    Window window = create(WindowConfig{});
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(window.depth, 24);
    EXPECT_EQ(window.visual, conn.screen.root_visual);
    EXPECT_FALSE(window.colormap);
}

// The title holds a non-ASCII dash. _NET_WM_NAME carries it as UTF8_STRING, and WM_CLASS repeats
// class_name as both instance and class.
TEST_F(WindowTest, WritesNameClassTypeAndProtocols) {
    Window window = create(WindowConfig{.title = "stashel — history", .class_name = "stashel-picker",
                                        .window_type = WindowType::Dialog});
    EXPECT_EQ(xprop(window.id, "WM_CLASS"), "WM_CLASS(STRING) = \"stashel-picker\", \"stashel-picker\"\n");
    EXPECT_EQ(xprop(window.id, "_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"stashel — history\"\n");
    EXPECT_EQ(xprop(window.id, "_NET_WM_WINDOW_TYPE"),
              "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG\n");
    EXPECT_EQ(xprop(window.id, "WM_PROTOCOLS"), "WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW, WM_TAKE_FOCUS\n");

    // WM_NAME holds the title's bytes unchanged, typed STRING.
    auto cookie = xcb_get_property(peer->raw(), 0, window.id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 100);
    // Read with the peer's raw connection rather than xprop, so the stored bytes and the property
    // type can be compared exactly.
    Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(peer->raw(), cookie, nullptr));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->type, XCB_ATOM_STRING);
    // Property values are not null-terminated, so the length comes from
    // xcb_get_property_value_length.
    EXPECT_EQ(std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                          static_cast<std::size_t>(xcb_get_property_value_length(name.get()))),
              "stashel — history");
}

// Defaults: without a class name no WM_CLASS is written, the type is PopupMenu, WM_NAME is still
// written, and there is no _NET_WM_PID.
TEST_F(WindowTest, EmptyClassWritesNoWmClassAndTheDefaultTypeIsPopupMenu) {
    Window window = create(WindowConfig{.title = "t"});
    EXPECT_EQ(xprop(window.id, "WM_CLASS"), "WM_CLASS:  not found.\n");
    EXPECT_EQ(xprop(window.id, "_NET_WM_WINDOW_TYPE"),
              "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_POPUP_MENU\n");
    EXPECT_EQ(xprop(window.id, "WM_NAME"), "WM_NAME(STRING) = \"t\"\n");
    EXPECT_EQ(xprop(window.id, "_NET_WM_PID"), "_NET_WM_PID:  not found.\n");
}

TEST_F(WindowTest, WindowTypesNameTheirAtoms) {
    const std::pair<WindowType, const char*> types[] = {
        {WindowType::Normal, "_NET_WM_WINDOW_TYPE_NORMAL"}, {WindowType::Dialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
        {WindowType::Utility, "_NET_WM_WINDOW_TYPE_UTILITY"},
        {WindowType::PopupMenu, "_NET_WM_WINDOW_TYPE_POPUP_MENU"}, {WindowType::Splash, "_NET_WM_WINDOW_TYPE_SPLASH"}};
    // Each enumerator must map to the atom of the listed name on this same connection.
    auto atoms = Atoms::make(conn);
    ASSERT_TRUE(atoms);
    for (auto [type, name] : types)
        EXPECT_EQ(window_type_atom(*atoms, type), conn.intern_atom(name, true)) << name;
}

// The first window uses defaults apart from colour and position: override-redirect, mapped,
// 400x300, no border. The second is managed and left unmapped.
TEST_F(WindowTest, ValueListAndEventMask) {
    Window popup = create(WindowConfig{.background = 0x123456, .position = std::pair{10, 20}});
    Window managed = create(WindowConfig{.override_redirect = false, .map = false});

    auto a = peer->attributes(popup.id);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->override_redirect);
    EXPECT_EQ(a->map_state, XCB_MAP_STATE_VIEWABLE);
    // your_event_mask is the peer's own selection, which is none. all_event_masks is the union
    // over all clients, so it equals exactly what the window selected.
    EXPECT_EQ(a->your_event_mask, 0u);
    EXPECT_EQ(a->all_event_masks, window_event_mask);
    // Pins the exact event mask, so adding or removing a bit shows up here.
    EXPECT_EQ(window_event_mask,
              std::uint32_t{XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW |
                            XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_EXPOSURE |
                            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE});
    auto g = peer->geometry(popup.id);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, 10);
    EXPECT_EQ(g->y, 20);
    EXPECT_EQ(g->width, 400);
    EXPECT_EQ(g->height, 300);
    EXPECT_EQ(g->border_width, 0);

    auto m = peer->attributes(managed.id);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->override_redirect);
    EXPECT_EQ(m->map_state, XCB_MAP_STATE_UNMAPPED);
    // Without a position, the window is centred on Xvfb's default 1280x1024 screen: x =
    // (1280-400)/2 = 440 and y = (1024-300)/2 = 362.
    EXPECT_EQ(managed.x, (1280 - 400) / 2);
    EXPECT_EQ(managed.y, (1024 - 300) / 2);

    // A window created with map=false can be mapped later; the sync makes the new map state
    // visible to the peer.
    ASSERT_TRUE(managed.map());
    sync();
    EXPECT_EQ(peer->attributes(managed.id)->map_state, XCB_MAP_STATE_VIEWABLE);
}

// Focus is checked from the peer, after a sync, together with its revert-to mode.
TEST_F(WindowTest, FocusGoesToTheWindow) {
    Window window = create(WindowConfig{});
    ASSERT_TRUE(window.focus());
    sync();
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(peer->raw(), xcb_get_input_focus(peer->raw()), nullptr));
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->focus, window.id);
    EXPECT_EQ(focus->revert_to, XCB_INPUT_FOCUS_POINTER_ROOT);
}

// Moving the Window must leave only one owner, so the window is destroyed once, when the scope
// ends. The sync makes sure the destroy has been handled before the peer finds the id gone.
TEST_F(WindowTest, ReleaseDestroysTheWindow) {
    std::uint32_t id;
    {
        Window window = create(WindowConfig{.argb = true});
        id = window.id;
        Window moved = std::move(window);
        EXPECT_TRUE(peer->attributes(id));
    }
    sync();
    EXPECT_FALSE(peer->attributes(id));
}

// Requests the connection under test sent between two marks, read from the
// sequence numbers of two GetInputFocus requests.
class RequestCounter {
public:
    // The constructor takes the first mark; start_ must be set after conn_, which the member order
    // guarantees.
    explicit RequestCounter(const Connection& conn) : conn_(conn), start_(mark()) {}
    // Subtracts 1 so the closing GetInputFocus is not counted. Example: start 10, requests 11 and
    // 12, closing mark 13 gives 13 - 10 - 1 = 2.
    unsigned sent_since() { return mark() - start_ - 1; }

private:
    unsigned mark() {
        auto cookie = xcb_get_input_focus(conn_.raw());
        // The reply is discarded so it does not queue up unread on the connection.
        xcb_discard_reply(conn_.raw(), cookie.sequence);
        return cookie.sequence;
    }
    // Held by reference, so the counter must not outlive the connection.
    const Connection& conn_;
    unsigned start_;
};

// Releasing a plain window sends one request, DestroyWindow. Releasing an ARGB window adds
// FreeColormap for the colormap it created, for two.
TEST_F(WindowTest, ReleaseSendsDestroyWindowAndFreeColormapOnlyForItsOwnColormap) {
    std::optional<Window> plain(create(WindowConfig{}));
    RequestCounter plain_release(conn);
    plain.reset();
    EXPECT_EQ(plain_release.sent_since(), 1u);

    std::optional<Window> argb(create(WindowConfig{.argb = true}));
    ASSERT_TRUE(argb->colormap);
    RequestCounter argb_release(conn);
    argb.reset();
    EXPECT_EQ(argb_release.sent_since(), 2u);
}

TEST_F(WindowTest, CreationSendsNoOtherRequests) {
    RequestCounter with_class(conn);
    Window classed = create(WindowConfig{.class_name = "c", .argb = true});
    // Thirty atoms, CreateColormap, CreateWindow, five properties, MapWindow;
    // the fixture's round trip after creation counts as one more.
    EXPECT_EQ(with_class.sent_since(), 30u + 1 + 1 + 5 + 1 + 1);
    // 39 above. Here there is no colormap and no map, and only four properties without a class
    // name: 30 + 1 + 4 + 1 = 36.
    RequestCounter without_class(conn);
    Window plain = create(WindowConfig{.map = false});
    EXPECT_EQ(without_class.sent_since(), 30u + 1 + 4 + 1);
}

// name becomes the suffix of the instantiated test's name.
struct GeometryCase {
    std::string name;
    WindowConfig config;
};

class WindowGeometryTest : public WindowTest, public testing::WithParamInterface<GeometryCase> {};

// CreateWindow's 16-bit fields would wrap these into another window; creation
// is refused before anything is sent.
TEST_P(WindowGeometryTest, OutOfTheProtocolsRangeIsRefused) {
    // A count of zero shows the range check happens before atoms are interned or anything else is
    // sent.
    RequestCounter counter(conn);
    auto window = Window::create(conn, GetParam().config);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error(), X11Error::window_creation_failed());
    EXPECT_EQ(counter.sent_since(), 0u);
}

// Limits: width, height and border are 16-bit unsigned, so 65536 and 70000 exceed 65535; x and y
// are 16-bit signed, so 32768, -32769 and 40000 fall outside -32768..32767. Each case sets a
// position so centring does not apply.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowGeometryTest,
    testing::Values(GeometryCase{"Width", WindowConfig{.width = 65536, .position = std::pair{0, 0}}},
                    GeometryCase{"Height", WindowConfig{.height = 70000, .position = std::pair{0, 0}}},
                    GeometryCase{"BorderWidth", WindowConfig{.position = std::pair{0, 0}, .border_width = 65536}},
                    GeometryCase{"XAbove", WindowConfig{.position = std::pair{32768, 0}}},
                    GeometryCase{"XBelow", WindowConfig{.position = std::pair{-32769, 0}}},
                    GeometryCase{"YAbove", WindowConfig{.position = std::pair{0, 40000}}}),
    [](const auto& info) { return info.param.name; });

// The exact ends of the signed 16-bit range are accepted, and the server stores them unchanged.
TEST_F(WindowTest, PositionAtTheEndsOfTheRangeIsKept) {
    Window window = create(WindowConfig{.width = 10, .height = 10, .position = std::pair{-32768, 32767}, .map = false});
    EXPECT_EQ(window.x, -32768);
    EXPECT_EQ(window.y, 32767);
    auto geometry = peer->geometry(window.id);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, -32768);
    EXPECT_EQ(geometry->y, 32767);
}

// While the window holds the grab the peer cannot take it; after the ungrab and a sync it can.
TEST_F(WindowTest, KeyboardGrabGrantedAndReleased) {
    Window window = create(WindowConfig{});
    ASSERT_TRUE(window.grab_keyboard_with_retry(10, 50));
    ASSERT_FALSE(peer->grab_keyboard()) << "the grab should be held by the window";
    ASSERT_TRUE(window.ungrab_keyboard());
    sync();
    EXPECT_TRUE(peer->grab_keyboard());
}

// The peer holds the keyboard, so all three attempts fail with the grab error.
TEST_F(WindowTest, KeyboardGrabRefusedWhileAnotherClientHoldsIt) {
    Window window = create(WindowConfig{});
    ASSERT_TRUE(peer->grab_keyboard());
    auto start = std::chrono::steady_clock::now();
    auto grab = window.grab_keyboard_with_retry(3, 20);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(grab);
    EXPECT_EQ(grab.error(), X11Error::keyboard_grab_failed());
    // Two pauses between three attempts, none after the last.
    EXPECT_GE(elapsed, std::chrono::milliseconds(40));
}

// The peer lets go after 60 ms. Fifty attempts 20 ms apart leave time for a later attempt to
// succeed.
TEST_F(WindowTest, KeyboardGrabRetriesUntilTheOtherClientLetsGo) {
    Window window = create(WindowConfig{});
    ASSERT_TRUE(peer->grab_keyboard());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        peer->ungrab_keyboard();
    });
    auto grab = window.grab_keyboard_with_retry(50, 20);
    release.join();
    EXPECT_TRUE(grab) << grab.error().message();
}

// Zero attempts sends nothing and still returns the grab error; the peer's successful grab
// confirms none was taken.
TEST_F(WindowTest, ZeroGrabAttemptsFail) {
    Window window = create(WindowConfig{});
    RequestCounter counter(conn);
    auto grab = window.grab_keyboard_with_retry(0, 50);
    EXPECT_EQ(counter.sent_since(), 0u);
    ASSERT_FALSE(grab);
    EXPECT_EQ(grab.error(), X11Error::keyboard_grab_failed());
    EXPECT_TRUE(peer->grab_keyboard()) << "no grab should have been made";
}

// The server refuses a grab on an unmapped window, so both attempts fail; only the error kind is
// checked.
TEST_F(WindowTest, UnmappedWindowCannotGrab) {
    Window window = create(WindowConfig{.map = false});
    auto grab = window.grab_keyboard_with_retry(2, 1);
    ASSERT_FALSE(grab);
    EXPECT_EQ(grab.error().kind(), X11Error::Kind::KeyboardGrabFailed);
}

// Only size and depths are set; the other Screen fields keep their defaults.
Screen screen_with(std::vector<Depth> depths, std::uint16_t width = 1920, std::uint16_t height = 1080) {
    Screen screen;
    screen.width_in_pixels = width;
    screen.height_in_pixels = height;
    screen.allowed_depths = std::move(depths);
    return screen;
}

VisualType visual(std::uint32_t id, std::uint8_t visual_class) {
    return VisualType{.visual_id = id, .visual_class = visual_class};
}

// Depths are searched in order. Depth 24 is skipped, DirectColor 2 is skipped, and 3 wins over the
// later 4. An empty depth-32 entry falls through to the next one. With no depth-32 TrueColor
// visual, or no depths at all, the result is nullopt.
TEST(FindArgbVisualTest, TakesTheFirstTrueColorVisualOfDepth32) {
    constexpr std::uint8_t direct = XCB_VISUAL_CLASS_DIRECT_COLOR, truecolor = XCB_VISUAL_CLASS_TRUE_COLOR;
    EXPECT_EQ(find_argb_visual(screen_with({{24, {visual(1, truecolor)}},
                                            {32, {visual(2, direct), visual(3, truecolor), visual(4, truecolor)}}})),
              3u);
    EXPECT_EQ(find_argb_visual(screen_with({{32, {}}, {32, {visual(5, truecolor)}}})), 5u);
    EXPECT_EQ(find_argb_visual(screen_with({{24, {visual(1, truecolor)}}, {32, {visual(2, direct)}}})), std::nullopt);
    EXPECT_EQ(find_argb_visual(screen_with({})), std::nullopt);
}

// On 1920x1080: (1920-600)/2 = 660 and (1080-420)/2 = 330; a 2000-wide window gives -80/2 = -40;
// for 601x421, 1319/2 = 659 and 659/2 = 329.
TEST(CentredPositionTest, CentresAndGoesNegativeForLargeWindows) {
    Screen screen = screen_with({});
    EXPECT_EQ(centred_position(screen, 600, 420), std::pair(660, 330));
    EXPECT_EQ(centred_position(screen, 2000, 420), std::pair(-40, 330));
    // Truncated toward zero: -81 / 2 is -40.
    EXPECT_EQ(centred_position(screen, 2001, 1081), std::pair(-40, 0));
    EXPECT_EQ(centred_position(screen, 601, 421), std::pair(659, 329));
}

class CentredWindowTest : public WindowTest {
protected:
    // Gives the server a 1920x1080 screen, so the expected position matches the pure centring
    // test.
    CentredWindowTest() : WindowTest({"-screen", "0", "1920x1080x24"}) {}
};

TEST_F(CentredWindowTest, WindowWithoutPositionIsCentred) {
    Window window = create(WindowConfig{.width = 600, .height = 420});
    EXPECT_EQ(window.x, 660);
    EXPECT_EQ(window.y, 330);
    auto g = peer->geometry(window.id);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, 660);
    EXPECT_EQ(g->y, 330);
}

} // namespace
} // namespace tovik
