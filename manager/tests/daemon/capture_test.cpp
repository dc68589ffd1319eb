// Captures and claims by the daemon as it runs, under a private Xvfb, from
// owners that answer late, quit or lose their window while other clients
// take the clipboard.

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../x11/x11_fixture.hpp"
#include "daemon_process.hpp"
#include "eventually.hpp"
#include "file_text.hpp"

namespace stashel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::eventually;

class CaptureTest : public ::testing::Test {
protected:
    CaptureTest() = default;
    explicit CaptureTest(std::string config_toml) : daemon(DaemonProcess::Options{.config_toml = std::move(config_toml)}) {}

    void SetUp() override {
        ASSERT_TRUE(daemon.ok()) << daemon.failure();
        ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    }

    // The texts of the history, newest first.
    std::vector<std::string> history() {
        std::vector<std::string> texts;
        auto line = daemon.request(R"({"command":"history","limit":1000})");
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

// Copies in a row, each by an xclip that quits once it has served the
// daemon's text request (xclip does not count TARGETS), the next started at
// once: the daemon's take-over of each released CLIPBOARD races the next
// copy, which a poll tick of 100 ms reads in the same drain or the next.
class QuickCopiesTest : public CaptureTest {
protected:
    QuickCopiesTest() : CaptureTest("[behavior]\npoll_interval_ms = 100\n") {}
};

TEST_F(QuickCopiesTest, EveryCopyEntersTheHistoryInOrder) {
    constexpr int copies = 300;
    int status = -1;
    const std::string unread = testing::run_with_display(
        daemon.display(), "sh -c 'for i in $(seq 1 " + std::to_string(copies) +
                              "); do printf \"copy %s\" $i | timeout 10 xclip -quiet -loops 1 -selection clipboard -i "
                              ">/dev/null 2>&1 || echo \"copy $i was not read\"; done'",
        &status);
    EXPECT_EQ(unread, "");
    ASSERT_EQ(status, 0);
    std::vector<std::string> expected;
    for (int i = copies; i >= 1; --i)
        expected.push_back("copy " + std::to_string(i));
    EXPECT_TRUE(eventually([&] { return history() == expected; }, 5s)) << ::testing::PrintToString(history());
}

// In each round an owner destroys its window and another client claims
// CLIPBOARD 0 to 1.2 ms later (in the same server millisecond as the release
// or the next), while the daemon, polling every millisecond, takes the
// released selection over: the take-over never overwrites the new claim,
// whose copy is always captured.
class ReleaseRaceTest : public CaptureTest {
protected:
    ReleaseRaceTest() : CaptureTest("[behavior]\npoll_interval_ms = 1\n") {}
};

TEST_F(ReleaseRaceTest, AClaimJustAfterAReleaseIsNeverTakenOver) {
    auto started = daemon.run({"copy", "start"});
    ASSERT_TRUE(started.status.success()) << started.err;
    constexpr int rounds = 1000;
    x11::test::ChildProcess peer(daemon.display(), {RELEASE_RACE_PEER_PATH, std::to_string(rounds), "50", "25"});
    int ended = 0;
    std::vector<std::string> lost;
    for (auto line = peer.read_line(); line && *line != "done"; line = peer.read_line()) {
        ++ended;
        if (!line->ends_with(" kept"))
            lost.push_back(*line);
    }
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_EQ(ended, rounds);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << ended << " rounds: " << ::testing::PrintToString(lost);
    const std::string last = "second " + std::to_string(rounds - 1);
    EXPECT_TRUE(eventually([&] {
        auto texts = history();
        return !texts.empty() && texts.front() == last;
    })) << ::testing::PrintToString(history());
}

// Any client may change the properties of the daemon's window. After one
// retypes its WM_NAME (xprop sets it as UTF8_STRING) and copies, a copy
// made with the daemon still takes CLIPBOARD and serves its text.
TEST_F(CaptureTest, ACopyTakesTheClipboardAfterAnotherClientRetypedTheWindowName) {
    auto first = daemon.run({"copy", "first"});
    ASSERT_TRUE(first.status.success()) << first.err;
    x11::test::Requestor other(daemon.display());
    x11::Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        other.conn, xcb_get_selection_owner(other.conn, other.atom("CLIPBOARD")), nullptr));
    ASSERT_TRUE(owner && owner->owner != XCB_NONE);
    int status_code = -1;
    testing::run_with_display(daemon.display(),
                              "xprop -id " + std::to_string(owner->owner) + " -f WM_NAME 8u -set WM_NAME stashel",
                              &status_code);
    ASSERT_EQ(status_code, 0);
    EXPECT_EQ(testing::run_with_display(daemon.display(), "xprop -id " + std::to_string(owner->owner) + " WM_NAME"),
              "WM_NAME(UTF8_STRING) = \"stashel\"\n");

    x11::test::XclipOwner theirs(daemon.display(), "CLIPBOARD", "theirs");
    ASSERT_TRUE(theirs.owner);
    EXPECT_TRUE(eventually([&] {
        auto texts = history();
        return !texts.empty() && texts.front() == "theirs";
    })) << ::testing::PrintToString(history());
    auto after = daemon.run({"copy", "after"});
    ASSERT_TRUE(after.status.success()) << after.err;
    EXPECT_NE(status().find(R"("owns_clipboard":true)"), std::string::npos) << status();
    EXPECT_EQ(testing::run_with_display(daemon.display(), "xclip -o -selection clipboard"), "after");
    EXPECT_EQ(daemon.output().find("Failed to claim ownership"), std::string::npos) << daemon.output();
}

// An owner of an ignored class claims CLIPBOARD while the daemon waits for
// another owner's TARGETS: its text is converted in place of the other's,
// and must reach neither the history nor its file.
class IgnoredClassTest : public CaptureTest {
protected:
    IgnoredClassTest() : CaptureTest("[filters]\nignore_classes = [\"Secret\"]\n") {}
};

TEST_F(IgnoredClassTest, OwnerClaimingDuringASlowTransferIsFiltered) {
    // "editor\0Editor\0" and "secret\0Secret\0"
    auto editor = x11::test::start_peer(daemon.display(), {"CLIPBOARD", "--hold-targets", "1", "--wm-class-hex",
                                                           "656469746f7200456469746f7200", "--target",
                                                           "UTF8_STRING=text:draft"});
    for (auto line = editor->read_line(); line && *line != "holding"; line = editor->read_line()) {
    }
    auto secret = x11::test::start_peer(daemon.display(), {"CLIPBOARD", "--wm-class-hex", "7365637265740053656372657400",
                                                           "--target", "UTF8_STRING=text:hunter2-password"});
    kill(editor->pid(), SIGUSR1);
    // Events are handled in order: once a later copy is in, both are done with.
    x11::test::XclipOwner after(daemon.display(), "CLIPBOARD", "after");
    ASSERT_TRUE(after.owner);
    EXPECT_TRUE(eventually([&] { return !history().empty() && history().front() == "after"; }))
        << ::testing::PrintToString(history());
    EXPECT_EQ(history(), std::vector<std::string>{"after"});

    ASSERT_TRUE(daemon.send_signal(SIGTERM));
    ASSERT_TRUE(daemon.wait_exit());
    const std::string saved = testing::read_file(daemon.history_file());
    EXPECT_NE(saved.find("after"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("hunter2"), std::string::npos) << saved;
}

} // namespace
} // namespace stashel::daemon
