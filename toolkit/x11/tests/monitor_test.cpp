/*
 * Tests RandR monitor detection on an Xvfb screen, the fallbacks when no output is lit or RandR is
 * missing, and the order sort_monitors gives. The fixture starts a server with one 1920x1080
 * screen unless a subclass passes other arguments, as NoRandrTest does to disable RANDR.
 * LogCapture collects log text so the debug version line and the fallback warning can be checked.
 * primary_monitor is expected to return the primary monitor, or else the first one detected.
 */
#include "monitor.hpp"

#include <gtest/gtest.h>
#include <xcb/randr.h>

#include "x_peer.hpp"
#include "xvfb_server.hpp"

namespace tovik {
namespace {

using stashel::testing::run_with_display;
using stashel::testing::XvfbServer;

class MonitorTest : public testing::Test {
protected:
    // The arguments go straight to XvfbServer, so subclasses pick the server setup before SetUp
    // connects.
    explicit MonitorTest(std::vector<std::string> args = {"-screen", "0", "1920x1080x24"}) : server(std::move(args)) {}

    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.failure();
        auto c = Connection::connect(server.display());
        ASSERT_TRUE(c) << c.error().message();
        conn = *c;
    }

    // Switches every CRTC off, as a disabled output leaves it.
    void disable_crtcs() {
        // The CRTCs are switched off through a separate client, so the Connection under test sends
        // no RandR requests before detect_monitors.
        xtest::XPeer peer(server.display());
        ASSERT_TRUE(peer.ok());
        xcb_connection_t* c = peer.raw();
        Reply<xcb_randr_get_screen_resources_reply_t> resources(xcb_randr_get_screen_resources_reply(
            c, xcb_randr_get_screen_resources(c, peer.screen().root), nullptr));
        ASSERT_TRUE(resources);
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_crtcs(resources.get());
        for (int i = 0; i < xcb_randr_get_screen_resources_crtcs_length(resources.get()); ++i) {
            // Each CRTC gets mode XCB_NONE and an empty output list at 0,0. The config timestamp
            // read from the resources is passed back, and the server must report success.
            Reply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
                c,
                xcb_randr_set_crtc_config(c, crtcs[i], XCB_CURRENT_TIME, resources->config_timestamp, 0, 0,
                                          XCB_NONE, XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
                nullptr));
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->status, XCB_RANDR_SET_CONFIG_SUCCESS);
        }
    }

    XvfbServer server;
    Connection conn;
};

TEST_F(MonitorTest, OneLitOutputWithoutPrimary) {
    xtest::LogCapture log;
    auto monitors = detect_monitors(conn);
    ASSERT_TRUE(monitors) << monitors.error().message();
    ASSERT_EQ(monitors->size(), 1u);
    const Monitor& m = monitors->front();
    EXPECT_EQ(m.name, "screen");
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.width, 1920u);
    EXPECT_EQ(m.height, 1080u);
    EXPECT_FALSE(m.primary);
    // Detection is expected to log the RandR version at debug level and no warnings for a lit
    // output.
    EXPECT_NE(log.text().find("[debug] RandR version: 1."), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("[warning]"), std::string::npos);

    // No primary: the second detection's first monitor.
    auto primary = primary_monitor(conn);
    ASSERT_TRUE(primary) << primary.error().message();
    EXPECT_EQ(*primary, m);
}

TEST_F(MonitorTest, PrimaryOutputIsMarked) {
    int status = -1;
    // xrandr, run as another client, marks the server's single output "screen" as primary.
    run_with_display(server.display(), "xrandr --output screen --primary", &status);
    ASSERT_EQ(status, 0);
    auto primary = primary_monitor(conn);
    ASSERT_TRUE(primary) << primary.error().message();
    EXPECT_EQ(primary->name, "screen");
    EXPECT_TRUE(primary->primary);
}

TEST_F(MonitorTest, WithoutLitOutputsTheScreenIsTheMonitor) {
    disable_crtcs();
    xtest::LogCapture log;
    auto monitors = detect_monitors(conn);
    ASSERT_TRUE(monitors) << monitors.error().message();
    // With every CRTC off, detection falls back to one monitor named "default" with the screen's
    // size, zero physical size, marked primary.
    EXPECT_EQ(*monitors, (std::vector<Monitor>{Monitor{.name = "default", .x = 0, .y = 0, .width = 1920,
                                                       .height = 1080, .width_mm = 0, .height_mm = 0,
                                                       .primary = true}}));
    EXPECT_NE(log.text().find("[warning] No monitors detected via RandR, using screen dimensions\n"),
              std::string::npos)
        << log.text();
    auto primary = primary_monitor(conn);
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->name, "default");
}

class NoRandrTest : public MonitorTest {
protected:
    // These arguments replace the default screen setup, so the server runs with its default screen
    // and without RANDR.
    NoRandrTest() : MonitorTest({"-extension", "RANDR"}) {}
};

TEST_F(NoRandrTest, RandrNotAvailableAndTheConnectionSurvives) {
    auto monitors = detect_monitors(conn);
    ASSERT_FALSE(monitors);
    // The error has its own message and no underlying cause.
    EXPECT_EQ(monitors.error(), X11Error::randr_not_available());
    EXPECT_EQ(monitors.error().message(), "RandR extension not available");
    EXPECT_EQ(monitors.error().cause(), nullptr);
    auto primary = primary_monitor(conn);
    ASSERT_FALSE(primary);
    EXPECT_EQ(primary.error(), X11Error::randr_not_available());
    // A round trip after the failed RandR query shows the connection still works.
    EXPECT_TRUE(conn.intern_atom("WM_NAME", false));
}

// Builds a 100x100 monitor at y 0, so only x and the primary flag affect the order.
Monitor at(std::string name, std::int32_t x, bool primary = false) {
    return Monitor{.name = std::move(name), .x = x, .y = 0, .width = 100, .height = 100, .primary = primary};
}

std::vector<std::string> names(const std::vector<Monitor>& monitors) {
    std::vector<std::string> out;
    for (const auto& m : monitors)
        out.push_back(m.name);
    return out;
}

struct SortCase {
    std::vector<Monitor> server_order;
    std::vector<std::string> sorted;
};

void PrintTo(const SortCase& c, std::ostream* os) {
    for (const auto& m : c.server_order)
        *os << m.name << "@" << m.x << (m.primary ? "*" : "") << " ";
}

class SortMonitorsTest : public testing::TestWithParam<SortCase> {};

TEST_P(SortMonitorsTest, PrimaryFirstThenLeftToRight) {
    std::vector<Monitor> monitors = GetParam().server_order;
    sort_monitors(monitors);
    EXPECT_EQ(names(monitors), GetParam().sorted);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SortMonitorsTest,
    testing::Values(SortCase{{at("left", 0), at("right", 1920, true)}, {"right", "left"}},
                    SortCase{{at("c", 2560), at("a", 0), at("b", 1280)}, {"a", "b", "c"}},
                    // Mirrored outputs share a position and keep the server's order.
                    SortCase{{at("hdmi", 0), at("dp", 0), at("edp", -1920)}, {"edp", "hdmi", "dp"}},
                    SortCase{{at("p2", 500, true), at("x", 0), at("p1", 100, true)}, {"p1", "p2", "x"}}));

} // namespace
} // namespace tovik
