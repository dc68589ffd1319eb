#include "daemon/state.hpp"

#include <gtest/gtest.h>

namespace stashel::daemon {
namespace {

TEST(DaemonStateTest, NoDisplayIsAConnectError) {
    unsetenv("DISPLAY");
    auto state = DaemonState::make(config::Config::make_default(), EventSender{});
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind(), Error::Kind::X11Connect);
}

} // namespace
} // namespace stashel::daemon
