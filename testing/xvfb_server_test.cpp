/*
 * Starts real Xvfb servers and checks that a client reaches one through its display and that two
 * live servers get different displays.
 */
#include "xvfb_server.hpp"

#include <gtest/gtest.h>

namespace stashel::testing {
namespace {

TEST(XvfbServerTest, StartsAPrivateServerThatClientsReach) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    int status = -1;
    // grep -c prints the number of matching lines, so "1\n" means xdpyinfo described exactly one
    // display.
    std::string out = run_with_display(server.display(), "xdpyinfo 2>&1 | grep -c 'name of display'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "1\n");
}

TEST(XvfbServerTest, TwoServersGetDifferentDisplays) {
    XvfbServer a;
    XvfbServer b;
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.display(), b.display());
}

} // namespace
} // namespace stashel::testing
