// Captures by the daemon as it runs, under a private Xvfb, from owners that
// answer late while other clients take the clipboard.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../x11/x11_fixture.hpp"
#include "daemon_process.hpp"
#include "eventually.hpp"

namespace stashel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::eventually;

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.ok()) << daemon.failure();
        ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    }

    // The texts of the history, newest first.
    std::vector<std::string> history() {
        std::vector<std::string> texts;
        auto line = daemon.request(R"({"command":"history"})");
        if (!line)
            return texts;
        auto reply = nlohmann::json::parse(*line, nullptr, false);
        if (reply.is_discarded() || !reply.contains("data"))
            return texts;
        for (const auto& entry : reply["data"])
            texts.push_back(entry.value("preview", ""));
        return texts;
    }

    std::string status() { return daemon.request(R"({"command":"status"})").value_or(""); }

    DaemonProcess daemon;
};

TEST_F(CaptureTest, ClipboardTakenWhileTheDaemonWaitsBecomesTheNewestEntry) {
    auto slow = x11::test::start_peer(daemon.display(), {"CLIPBOARD", "--target", "UTF8_STRING=held:AAA slow text"});
    auto xclip = x11::test::take_while_held(*slow, daemon.display(), "CLIPBOARD", "BBB final text");
    ASSERT_TRUE(xclip->owner);

    const std::vector<std::string> settled{"BBB final text", "AAA slow text"};
    EXPECT_TRUE(eventually([&] { return history() == settled; })) << ::testing::PrintToString(history());
    auto paste = daemon.request(R"({"command":"paste"})");
    ASSERT_TRUE(paste);
    EXPECT_NE(paste->find(R"("text":"BBB final text")"), std::string::npos) << *paste;

    // Once xclip quits, the daemon takes CLIPBOARD over with what xclip held.
    xclip->process.reset();
    ASSERT_TRUE(eventually([&] { return status().find(R"("owns_clipboard":true)") != std::string::npos; }))
        << status();
    EXPECT_EQ(testing::run_with_display(daemon.display(), "xclip -o -selection clipboard"), "BBB final text");
}

} // namespace
} // namespace stashel::daemon
