/*
 * Drives ClipboardManager against a virtual X server while peer processes own CLIPBOARD or
 * PRIMARY. It checks what reaches the history, what the manager serves, and who owns each
 * selection afterwards. ManagerTest builds the manager from config in SetUp and stands in for the
 * daemon's event loop: drain hands owner changes to the manager, serves requests from its current
 * content, passes clears to the selection, then commits any debounced PRIMARY change. Races are
 * staged with LogHook, which runs test code at the moment the manager logs a given line, and with
 * peers that hold their answers until signalled.
 */
#include "clipboard/manager.hpp"

#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "../x11/x11_fixture.hpp"
#include "support/overloaded.hpp"
#include "x11/events.hpp"
#include "x11/transfer.hpp"

namespace stashel::clipboard {
namespace {

using x11::test::ChildProcess;
using x11::test::LogCapture;
using x11::test::Requestor;
using x11::test::RequestCounter;
using x11::test::start_peer;
using x11::test::XvfbTest;
using x11::Reply;

class ManagerTest : public XvfbTest {
protected:
    // If the base fixture failed fatally, the server connection cannot be used, so no manager is
    // made and the test body sees the failure.
    void SetUp() override {
        XvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        make_manager();
    }

    // Builds the manager from config (after the test changed it) and starts watching.
    void make_manager(bool watch = true) {
        // The previous manager is destroyed first, so tests that change config and call this again
        // start from a fresh manager. Its history holds up to 1000 entries with deduplication on.
        manager.reset();
        auto made = ClipboardManager::make(conn, screen, ClipboardHistory(1000, true), config);
        ASSERT_TRUE(made) << made.error().message();
        manager.emplace(std::move(*made));
        // Passing watch as false leaves XFixes monitoring off, for tests of the polling road.
        if (watch) {
            ASSERT_TRUE(manager->start_watching());
        }
    }

    // What the daemon's event drain does, after a round trip so that every
    // event the server sent before now is queued: owner changes to the
    // manager, requests served from its content, clears to the window; then
    // the debounced PRIMARY commit. Returns the entry ids produced.
    std::vector<std::uint64_t> drain() {
        // GetInputFocus is only a cheap request. Its reply proves the server has handled every
        // request sent before it, so the events those caused are already queued.
        Reply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
        return handle_events(nullptr);
    }

    // A peer that quit: the server sees its connection close in its own
    // time, so wait for the notification of that before draining.
    std::vector<std::uint64_t> drain_after_quit(ChildProcess& peer) {
        // stop ends the peer. next_event then waits for the next event, which is handed in as the
        // first to handle, so the release is not missed by a drain that runs too early.
        peer.stop();
        return handle_events(x11::test::next_event(conn.get()));
    }

    // Stops CLIPBOARD's owner; once another client has seen the release, the
    // daemon's queue holds it too, unread.
    void quit_clipboard_owner(ChildProcess& peer) {
        // The watch uses its own display connection, opened before the stop, so it sees
        // CLIPBOARD's owner become None. By then the manager's queue also holds the release.
        x11::test::OwnerWatch watch(server.display(), atoms.clipboard);
        peer.stop();
        ASSERT_EQ(watch.wait(), std::optional<xcb_window_t>(XCB_NONE));
    }

    // first, when present, is an event already taken off the connection. It is handled before the
    // queue is emptied, so event order is kept.
    std::vector<std::uint64_t> handle_events(Reply<xcb_generic_event_t> first) {
        std::vector<std::uint64_t> ids;
        auto& sel = manager->selection;
        auto handle = support::Overloaded{
            [&](const x11::XfixesSelectionNotify& notify) {
                auto id = manager->handle_xfixes_selection_notify(notify);
                EXPECT_TRUE(id) << id.error().message();
                // A capture that makes no entry, such as a duplicate of the front entry or an
                // ignored class, yields an empty inner optional and adds no id.
                if (id && *id)
                    ids.push_back(**id);
            },
            [&](const x11::SelectionRequest& request) {
                // Requests for CLIPBOARD are served from current_clipboard and all others from
                // current_primary. When there is nothing to serve, the request is refused.
                x11::TransferManager transfer(sel);
                const auto& served =
                    request.selection == sel.atoms.clipboard ? manager->current_clipboard : manager->current_primary;
                EXPECT_TRUE(served ? transfer.handle_selection_request(request, *served)
                                   : transfer.refuse_selection_request(request));
            },
            [&](const x11::SelectionClear& clear) { sel.handle_selection_clear(clear.selection); },
        };
        if (first) {
            if (auto event = x11::as_selection_event(sel, *first))
                std::visit(handle, *event);
        }
        while (auto event = x11::next_selection_event(sel))
            std::visit(handle, *event);
        // The PRIMARY commit runs on every drain, so a debounce that has expired is committed even
        // when no event arrived.
        if (auto id = manager->commit_pending_primary())
            ids.push_back(*id);
        return ids;
    }

    std::unique_ptr<ChildProcess> owner(const std::string& selection_name, const std::string& text,
                                        const std::string& wm_class_hex = "") {
        // The peer offers UTF8_STRING with the given text. The optional WM_CLASS is passed as hex,
        // because its value holds NUL bytes between its parts.
        std::vector<std::string> args{selection_name, "--target", "UTF8_STRING=text:" + text};
        if (!wm_class_hex.empty())
            args.insert(args.end(), {"--wm-class-hex", wm_class_hex});
        return start_peer(server.display(), args);
    }

    std::vector<std::string> history_texts() const {
        std::vector<std::string> texts;
        for (const auto& entry : manager->history.entries)
            texts.push_back(entry.content.is_text() ? entry.content.as_text()->text : "<image>");
        return texts;
    }

    // Dereferences the optional returned by current_owner, so it expects the owner query to
    // succeed.
    xcb_window_t clipboard_owner() { return *manager->selection.current_owner(manager->selection.atoms.clipboard); }

    config::Config config;
    std::optional<ClipboardManager> manager;
};

// "xterm\0XTerm\0"
const std::string xterm_class = "787465726d00585465726d00";

// A server started with XFIXES disabled makes make fail with the connection's
// unsupported-extension error instead of returning a manager.
TEST(ManagerWithoutXfixes, DoesNotStart) {
    stashel::testing::XvfbServer server({"-extension", "XFIXES"});
    ASSERT_TRUE(server.ok());
    auto display = x11::connect(server.display().c_str());
    ASSERT_TRUE(display);
    auto made = ClipboardManager::make(display->conn, display->screen, ClipboardHistory(10, true), config::Config{});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "X11 connection error: Unsupported extension");
}

TEST_F(ManagerTest, CapturesClipboardTextWithItsSourceClass) {
    LogCapture log(spdlog::level::debug);
    auto peer = owner("CLIPBOARD", "hello\tworld", xterm_class);
    auto ids = drain();
    ASSERT_EQ(ids.size(), 1u);
    const ClipboardEntry& entry = manager->history.entries.front();
    EXPECT_EQ(entry.id, ids[0]);
    EXPECT_EQ(entry.content, ClipboardContent::text("hello\tworld"));
    EXPECT_EQ(entry.source, std::optional<std::string>("XTerm"));
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("hello\tworld"));
    EXPECT_EQ(manager->last_clipboard_owner, clipboard_owner());
    // The tab in the captured text appears as a space in the log line, while the stored content
    // keeps the tab.
    EXPECT_TRUE(log.has("debug Captured clipboard via XFixes from Some(\"XTerm\"): hello world")) << log.text();
    EXPECT_TRUE(log.has(fmt::format("debug XFixes SelectionNotify: selection={}, owner={}, subtype=SET_SELECTION_OWNER",
                                    atoms.clipboard, clipboard_owner())))
        << log.text();
}

TEST_F(ManagerTest, StartWatchingLogsOnce) {
    LogCapture log(spdlog::level::info);
    make_manager();
    EXPECT_TRUE(manager->xfixes_active);
    // The line must appear exactly once for this one make_manager call. The manager built in SetUp
    // logged before the capture began.
    EXPECT_EQ(log.text(), "info XFixes selection monitoring active\n");
}

TEST_F(ManagerTest, CapturesImages) {
    const std::string png = "\x89PNG\r\n\x1a\n";  // not decoded on capture
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "image/png=text:" + png, "--target",
                                              "UTF8_STRING=text:alt"});
    // The peer offers both an image target and a text target; the image is what is captured.
    ASSERT_EQ(drain().size(), 1u);
    EXPECT_EQ(manager->history.entries.front().content,
              ClipboardContent::image(std::vector<std::uint8_t>(png.begin(), png.end()), "image/png"));
    // This peer was given no WM_CLASS, so the entry has no source at all.
    EXPECT_EQ(manager->history.entries.front().source, std::nullopt);
}

TEST_F(ManagerTest, SourceIsEmptyWhenWmClassHasOnlyAnInstance) {
    LogCapture log(spdlog::level::debug);
    auto peer = owner("CLIPBOARD", "x", "00585465726d00");
    ASSERT_EQ(drain().size(), 1u);
    // This WM_CLASS value gives an empty source rather than no source. The log shows it as Some
    // with empty quotes.
    EXPECT_EQ(manager->history.entries.front().source, std::optional<std::string>(""));
    EXPECT_TRUE(log.has("debug Captured clipboard via XFixes from Some(\"\"): x")) << log.text();
}

TEST_F(ManagerTest, OwnClaimsAreNotCaptures) {
    ASSERT_TRUE(manager->set_clipboard(ClipboardContent::text("given")));
    LogCapture log;
    // The manager's own claim raises an owner-change event. drain must neither capture it nor log
    // anything.
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(log.text(), "");
    // set_clipboard records the content itself, with no source.
    EXPECT_EQ(history_texts(), std::vector<std::string>{"given"});
    EXPECT_EQ(manager->history.entries.front().source, std::nullopt);
}

TEST_F(ManagerTest, OwnerChangesReadAfterOwnClaimAreNotCaptured) {
    // A peer's change is still queued unread when the daemon copies: a
    // conversion from the stale owner would ask the daemon itself and time out.
    auto first = owner("CLIPBOARD", "superseded");
    ASSERT_TRUE(manager->set_clipboard(ClipboardContent::text("given")));
    EXPECT_TRUE(drain().empty());
    // The daemon still owns CLIPBOARD: no conversion from the stale owner took its place.
    EXPECT_EQ(clipboard_owner(), manager->selection.window);

    // The same while the daemon owned it: the clear read first belongs to
    // the earlier claim, not to the one that holds now.
    auto second = owner("CLIPBOARD", "superseded too");
    ASSERT_TRUE(manager->set_clipboard(ClipboardContent::text("given again")));
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(clipboard_owner(), manager->selection.window);
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"given again", "given"}));
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("given again"));

    // Once another client owns it, its changes are captured again.
    auto next = owner("CLIPBOARD", "after");
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"after", "given again", "given"}));
}

TEST_F(ManagerTest, NothingCapturedKeepsTheServedContent) {
    auto first = owner("CLIPBOARD", "kept");
    ASSERT_EQ(drain().size(), 1u);
    const xcb_window_t first_owner = manager->last_clipboard_owner;

    // Neither an owner offering no text target nor one whose text is only whitespace yields a
    // capture. Neither changes the served content or last_clipboard_owner.
    for (std::vector<std::string> args : {std::vector<std::string>{"CLIPBOARD", "--targets", "TARGETS,TIMESTAMP"},
                                          std::vector<std::string>{"CLIPBOARD", "--target", "UTF8_STRING=text: \n\t "}}) {
        auto peer = start_peer(server.display(), args);
        EXPECT_TRUE(drain().empty());
        EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("kept"));
        EXPECT_EQ(manager->last_clipboard_owner, first_owner);
    }
    EXPECT_EQ(history_texts(), std::vector<std::string>{"kept"});
}

TEST_F(ManagerTest, EndlessOwnerIsDroppedAtTheLengthLimit) {
    // 1 << 20 is 1,048,576. The endless peer sends 65,536-byte chunks, and the log reports the
    // first length past the limit, 1,048,577, when the transfer is dropped.
    config.behavior.max_length = 1 << 20;
    make_manager();
    auto first = owner("CLIPBOARD", "kept");
    ASSERT_EQ(drain().size(), 1u);

    auto endless = start_peer(server.display(), {"CLIPBOARD", "--chunk", "65536", "--target", "UTF8_STRING=endless"});
    LogCapture log(spdlog::level::debug);
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(log.has("debug Filtering text above max length: 1048577 > 1048576")) << log.text();
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("kept"));
    EXPECT_EQ(history_texts(), std::vector<std::string>{"kept"});
}

TEST_F(ManagerTest, RepeatedTextMovesOrKeepsEntries) {
    auto a = owner("CLIPBOARD", "one");
    auto first_ids = drain();
    auto b = owner("CLIPBOARD", "two");
    ASSERT_EQ(drain().size(), 1u);

    // The front entry copied again: no id, but the served content and owner follow the new owner.
    auto c = owner("CLIPBOARD", "two");
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(manager->last_clipboard_owner, clipboard_owner());
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"two", "one"}));

    // An older entry copied again moves to the front with its id.
    auto d = owner("CLIPBOARD", "one");
    // The moved entry keeps its original id, so this drain's ids equal the first drain's.
    EXPECT_EQ(drain(), first_ids);
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("one"));
}

TEST_F(ManagerTest, TakesOverAReleasedClipboardAndServesIt) {
    auto peer = owner("CLIPBOARD", "survives its owner");
    ASSERT_EQ(drain().size(), 1u);
    LogCapture log(spdlog::level::debug);
    // After the owner quits, the manager claims CLIPBOARD, holding the last captured content, and
    // serves it to a later paste.
    EXPECT_TRUE(drain_after_quit(*peer).empty());
    EXPECT_TRUE(log.has("debug Clipboard owner released, claiming ownership")) << log.text();
    EXPECT_EQ(clipboard_owner(), manager->selection.window);
    EXPECT_TRUE(manager->selection.owned.contains(atoms.clipboard));

    ChildProcess paste(server.display(), {"xclip", "-o", "-selection", "clipboard"});
    // The paste's request is answered only inside drain, so the test keeps draining until xclip
    // exits.
    while (paste.running())
        drain();
    EXPECT_EQ(paste.read_line(), std::optional<std::string>("survives its owner"));
}

TEST_F(ManagerTest, ReleaseWithNothingCapturedIsNotTakenOver) {
    // This owner never offered text, so nothing is captured and nothing is left to serve when it
    // quits.
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--targets", "TARGETS"});
    drain();
    LogCapture log(spdlog::level::debug);
    drain_after_quit(*peer);
    EXPECT_FALSE(log.has("debug Clipboard owner released, claiming ownership"));
    // With nothing to serve, the release is not taken over and CLIPBOARD stays unowned.
    EXPECT_EQ(clipboard_owner(), XCB_NONE);
}

TEST_F(ManagerTest, TakeOverDoesNotStealFromANewerOwner) {
    // A quits and B takes CLIPBOARD before the daemon reads either event.
    auto a = owner("CLIPBOARD", "from A");
    ASSERT_EQ(drain().size(), 1u);
    quit_clipboard_owner(*a);
    auto b = owner("CLIPBOARD", "from B");
    // B's window is read before the drain handles A's release. The test can then show that the
    // take-over left B in place.
    const xcb_window_t b_window = clipboard_owner();

    auto ids = drain();
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(clipboard_owner(), b_window);
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"from B", "from A"}));
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("from B"));
    EXPECT_TRUE(b->running());
}

TEST_F(ManagerTest, IgnoredClassThenQuitTakesOverThePreviousContent) {
    // Rebuilding the manager applies the ignored class list to the captures that follow.
    config.filters.ignore_classes = {"KeePass"};
    make_manager();
    auto normal = owner("CLIPBOARD", "public");
    ASSERT_EQ(drain().size(), 1u);
    // "keepassxc\0KeePassXC\0"
    auto secret = owner("CLIPBOARD", "password", "6b6565706173737863004b656550617373584300");
    // The ignored owner's text is neither captured nor served. After it quits, the take-over
    // serves the last captured content instead.
    EXPECT_TRUE(drain().empty());
    drain_after_quit(*secret);
    EXPECT_EQ(clipboard_owner(), manager->selection.window);
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("public"));
    EXPECT_EQ(history_texts(), std::vector<std::string>{"public"});
}

// Runs a function on every log line written while it lives, on the thread
// that logs: a test's hook into a step of the code it drives.
class LogHook {
public:
    // Installs a trace-level default logger whose only sink calls on_line, and the destructor
    // restores the previous logger. Lines logged in between reach only the hook.
    explicit LogHook(std::function<void(const std::string&)> on_line) {
        previous_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("hook", std::make_shared<Sink>(std::move(on_line)));
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogHook() { spdlog::set_default_logger(previous_); }

private:
    // base_sink with std::mutex locks around sink_it_, so on_line runs under the sink's lock on
    // the logging thread. It receives only the message payload, without level or time.
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        explicit Sink(std::function<void(const std::string&)> on_line) : on_line_(std::move(on_line)) {}

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            on_line_(std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}

    private:
        std::function<void(const std::string&)> on_line_;
    };
    std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(ManagerTest, TakeOverRacingANewClaimLeavesTheSelectionToIt) {
    auto a = owner("CLIPBOARD", "from A");
    ASSERT_EQ(drain().size(), 1u);
    quit_clipboard_owner(*a);
    x11::test::pass_one_server_millisecond(manager->selection);
    // B claims in the step between the daemon's look at the owner (None) and
    // its claim: when the daemon logs that it takes the selection over.
    ChildProcess b(server.display(), {X11_PEER_PATH, "CLIPBOARD", "--claim-on-signal", "1", "--target",
                                      "UTF8_STRING=text:from B"});
    // B has started and waits for SIGUSR1 before it claims CLIPBOARD.
    ASSERT_EQ(b.read_line(), std::optional<std::string>("waiting"));
    std::vector<std::string> lines;
    std::vector<std::uint64_t> ids;
    {
        LogHook hook([&](const std::string& line) {
            lines.push_back(line);
            // This runs inside the manager's own logging call, after it saw no owner and before it
            // claims. Waiting for "ready" ensures B's claim is done before the manager continues.
            if (line == "Clipboard owner released, claiming ownership") {
                kill(b.pid(), SIGUSR1);
                EXPECT_EQ(b.read_line(), std::optional<std::string>("ready"));
            }
        });
        ids = drain();
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to claim ownership of selection CLIPBOARD"), lines.end())
        << ::testing::PrintToString(lines);
    // The manager's claim lost to B, and it does not record CLIPBOARD as owned.
    EXPECT_NE(clipboard_owner(), manager->selection.window);
    EXPECT_FALSE(manager->selection.owned.contains(atoms.clipboard));

    // B's change is captured, in the same drain or the next.
    for (std::uint64_t id : drain())
        ids.push_back(id);
    // B's owner change may be read in the release's drain or the next, so the ids of both drains
    // are counted together.
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"from B", "from A"}));
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("from B"));
    EXPECT_TRUE(b.running());
}

// In each round an owner claims CLIPBOARD and destroys its window a server
// millisecond later, and another client claims it at the very time of the
// release notification, in the step between the take-over's look at the
// owner (None) and its claim. The server grants an equal time, so only a
// take-over at the vanished owner's own claim time leaves the other
// client's claim standing.
TEST_F(ManagerTest, TakeOverLeavesTheSelectionToAClaimAtTheTimeOfTheRelease) {
    // Content is set directly so that the release leads to a take-over attempt in every round.
    manager->current_clipboard = ClipboardContent::text("served");
    auto& sel = manager->selection;
    Requestor rival(server.display());
    auto round_trip = [](xcb_connection_t* c) {
        Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    constexpr int rounds = 500;
    int lost = 0;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        // A new requestor each round claims with CURRENT_TIME, so its claim time is the server
        // time of that request.
        Requestor first(server.display());
        xcb_set_selection_owner(first.conn, first.window, atoms.clipboard, XCB_CURRENT_TIME);
        round_trip(first.conn);
        // A server millisecond passes between the claim and the window's destruction, so the
        // release's timestamp is later than the selection timestamp, as checked below.
        x11::test::pass_one_server_millisecond(sel);
        xcb_destroy_window(first.conn, first.window);
        round_trip(first.conn);

        // The release as the drain reads it; the older owner changes are passed over.
        round_trip(conn.get());
        std::optional<x11::XfixesSelectionNotify> release;
        while (auto event = x11::next_selection_event(sel)) {
            if (const auto* clear = std::get_if<x11::SelectionClear>(&*event))
                sel.handle_selection_clear(clear->selection);
            else if (const auto* change = std::get_if<x11::XfixesSelectionNotify>(&*event))
                release = *change;
        }
        ASSERT_TRUE(release && release->owner == XCB_NONE) << round;
        ASSERT_EQ(release->subtype, XCB_XFIXES_SELECTION_EVENT_SELECTION_WINDOW_DESTROY) << round;
        // The difference is taken as a signed 32-bit value, so the comparison stays right when the
        // 32-bit server time wraps.
        ASSERT_GT(static_cast<std::int32_t>(release->timestamp - release->selection_timestamp), 0) << round;

        bool rival_claimed = false;
        std::vector<std::string> lines;
        {
            LogHook hook([&](const std::string& line) {
                lines.push_back(line);
                if (line != "Clipboard owner released, claiming ownership")
                    return;
                // The rival claims at the release's own timestamp from inside the manager's log
                // call, then checks that it now owns CLIPBOARD.
                xcb_set_selection_owner(rival.conn, rival.window, atoms.clipboard, release->timestamp);
                Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
                    rival.conn, xcb_get_selection_owner(rival.conn, atoms.clipboard), nullptr));
                rival_claimed = owner && owner->owner == rival.window;
            });
            auto handled = manager->handle_xfixes_selection_notify(*release);
            ASSERT_TRUE(handled) << handled.error().message();
        }
        ASSERT_TRUE(rival_claimed) << round << ": " << ::testing::PrintToString(lines);
        // A round counts as lost when the manager's later claim displaced the rival. Every round
        // must also log the manager's failed claim.
        if (clipboard_owner() != rival.window)
            ++lost;
        if (std::find(lines.begin(), lines.end(), "Failed to claim ownership of selection CLIPBOARD") != lines.end())
            ++refused;
    }
    EXPECT_EQ(lost, 0) << "of " << rounds << " rounds";
    EXPECT_EQ(refused, rounds);
    EXPECT_FALSE(manager->selection.owned.contains(atoms.clipboard));
}

// Two owners of different classes claim CLIPBOARD one after the other before
// the daemon has read the first one's content: within one poll tick, or
// while the first holds back its TARGETS answer. The history holds only
// what the newest owner gave, filed under its class, and the ignored class
// keeps its text out of it.
struct TwoOwnersCase {
    std::string name;
    bool slow_first;  // the first holds TARGETS until the second owns CLIPBOARD
    std::string first_class_hex, first_text;
    std::string second_class_hex, second_text;
    // The expected history after both drains; empty means nothing was captured at all, not even
    // the first owner's text. source is the expected source of the front entry.
    std::vector<std::string> history;
    std::optional<std::string> source;
};

// "editor\0Editor\0" and "secret\0Secret\0"
const std::string editor_class = "656469746f7200456469746f7200";
const std::string secret_class = "7365637265740053656372657400";

// Prints only the name, so gtest shows a failing case by its name rather than its raw bytes.
void PrintTo(const TwoOwnersCase& c, std::ostream* out) { *out << c.name; }

class TwoOwnersTest : public ManagerTest, public ::testing::WithParamInterface<TwoOwnersCase> {};

TEST_P(TwoOwnersTest, CaptureComesFromTheOwnerItIsFiledUnder) {
    const auto& param = GetParam();
    config.filters.ignore_classes = {"Secret"};
    make_manager();
    std::vector<std::string> first_args{"CLIPBOARD", "--wm-class-hex", param.first_class_hex, "--target",
                                        "UTF8_STRING=text:" + param.first_text};
    // --hold-targets makes the first owner print "holding" and wait for SIGUSR1 before answering
    // TARGETS.
    if (param.slow_first)
        first_args.insert(first_args.end(), {"--hold-targets", "1"});
    auto first = start_peer(server.display(), first_args);
    std::unique_ptr<ChildProcess> second;
    auto claim_second = [&] {
        second = start_peer(server.display(), {"CLIPBOARD", "--wm-class-hex", param.second_class_hex, "--target",
                                               "UTF8_STRING=text:" + param.second_text});
    };
    std::thread meanwhile;
    if (param.slow_first) {
        // Waits until the first owner reports it is holding, claims with the second while the
        // manager waits for that answer, then releases the first with SIGUSR1.
        meanwhile = std::thread([&] {
            for (auto line = first->read_line(); line && *line != "holding"; line = first->read_line()) {
            }
            claim_second();
            kill(first->pid(), SIGUSR1);
        });
    } else {
        claim_second();
    }
    // The first drain may be held up by the first owner's transfer; the second drain handles
    // whatever remains queued after the thread has finished.
    drain();
    if (meanwhile.joinable())
        meanwhile.join();
    drain();

    EXPECT_EQ(history_texts(), param.history);
    if (!param.history.empty()) {
        EXPECT_EQ(manager->history.entries.front().source, param.source);
        EXPECT_EQ(manager->current_clipboard, ClipboardContent::text(param.history.front()));
    } else {
        EXPECT_FALSE(manager->current_clipboard);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoOwnersTest,
    ::testing::Values(TwoOwnersCase{"IgnoredWithinOnePollTick", false, editor_class, "draft", secret_class,
                                    "hunter2-password", {}, std::nullopt},
                      TwoOwnersCase{"IgnoredDuringASlowTransfer", true, editor_class, "draft", secret_class,
                                    "hunter2-password", {}, std::nullopt},
                      TwoOwnersCase{"KeptWithinOnePollTick", false, secret_class, "hunter2-password", editor_class,
                                    "draft", {"draft"}, "Editor"},
                      TwoOwnersCase{"KeptDuringASlowTransfer", true, secret_class, "hunter2-password", editor_class,
                                    "draft", {"draft"}, "Editor"}),
    [](const auto& info) { return info.param.name; });

// An owner that answers the text target late, and xclip taking a selection
// while the manager waits for that answer: the change is handled after the
// transfer, PRIMARY with its debounce.
struct ChangeDuringTransferCase {
    std::string name;
    std::string slow;   // the selection of the owner that answers late
    std::string taken;  // the selection xclip takes meanwhile
    std::vector<std::string> after_transfer;
    std::vector<std::string> settled;  // once PRIMARY's debounce has passed
};

class ChangeDuringTransferTest : public ManagerTest, public ::testing::WithParamInterface<ChangeDuringTransferCase> {};

TEST_P(ChangeDuringTransferTest, IsCapturedAfterTheTransfer) {
    const auto& param = GetParam();
    auto slow = start_peer(server.display(), {param.slow, "--target", "UTF8_STRING=held:AAA slow text"});
    std::unique_ptr<x11::test::XclipOwner> xclip;
    // xclip takes the selection while the slow peer holds its answer. It runs on its own thread,
    // because drain is held up meanwhile.
    std::thread meanwhile(
        [&] { xclip = x11::test::take_while_held(*slow, server.display(), param.taken, "BBB final text"); });
    drain();
    meanwhile.join();
    ASSERT_TRUE(xclip->owner);
    EXPECT_EQ(history_texts(), param.after_transfer);

    // A PRIMARY change still pending is waited out until its debounce ends, so the next drain
    // commits it.
    if (manager->pending_primary)
        std::this_thread::sleep_until(manager->pending_primary->since + manager->primary_debounce);
    drain();
    EXPECT_EQ(history_texts(), param.settled);
    const auto& served = param.taken == "CLIPBOARD" ? manager->current_clipboard : manager->current_primary;
    EXPECT_EQ(served, ClipboardContent::text("BBB final text"));
    EXPECT_TRUE(manager->selection.kept_events.empty());

    // The take-over once xclip quits serves what xclip held, not the slow owner's text.
    const xcb_atom_t taken = param.taken == "CLIPBOARD" ? atoms.clipboard : atoms.primary;
    // Resetting the process ends xclip. The loop drains and polls the connection for up to 20
    // seconds until the manager owns the taken selection.
    xclip->process.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (*manager->selection.current_owner(taken) != manager->selection.window &&
           std::chrono::steady_clock::now() < deadline) {
        drain();
        pollfd pfd{xcb_get_file_descriptor(conn.get()), POLLIN, 0};
        ::poll(&pfd, 1, 20);
    }
    ASSERT_EQ(*manager->selection.current_owner(taken), manager->selection.window);
    ChildProcess paste(server.display(), {"xclip", "-o", "-selection", param.taken == "CLIPBOARD" ? "clipboard" : "primary"});
    while (paste.running())
        drain();
    EXPECT_EQ(paste.read_line(), std::optional<std::string>("BBB final text"));
}

// A CLIPBOARD change is recorded as soon as the slow transfer ends, but a PRIMARY change only once
// its debounce passes. That is why after_transfer and settled differ in the last two cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeDuringTransferTest,
    ::testing::Values(
        ChangeDuringTransferCase{"ClipboardTakenDuringClipboard", "CLIPBOARD", "CLIPBOARD",
                                 {"BBB final text", "AAA slow text"}, {"BBB final text", "AAA slow text"}},
        ChangeDuringTransferCase{"PrimaryTakenDuringClipboard", "CLIPBOARD", "PRIMARY", {"AAA slow text"},
                                 {"BBB final text", "AAA slow text"}},
        ChangeDuringTransferCase{"ClipboardTakenDuringPrimary", "PRIMARY", "CLIPBOARD", {"BBB final text"},
                                 {"AAA slow text", "BBB final text"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ManagerTest, PrimaryIsDebouncedToTheLastOfQuickChanges) {
    LogCapture log(spdlog::level::debug);
    std::unique_ptr<ChildProcess> peer;
    for (const char* text : {"sel 1", "sel 2", "sel 3"}) {
        peer = owner("PRIMARY", text);
        EXPECT_TRUE(drain().empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // 100 ms after the third change the debounce of 300 ms still holds it back.
    EXPECT_TRUE(drain().empty());
    ASSERT_TRUE(manager->pending_primary);
    EXPECT_EQ(manager->pending_primary->content, ClipboardContent::text("sel 3"));
    EXPECT_TRUE(manager->history.entries.empty());

    // Sleeps until the pending change's time plus the debounce, so the next drain commits "sel 3".
    std::this_thread::sleep_until(manager->pending_primary->since + manager->primary_debounce);
    auto ids = drain();
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(history_texts(), std::vector<std::string>{"sel 3"});
    EXPECT_EQ(manager->current_primary, ClipboardContent::text("sel 3"));
    EXPECT_FALSE(manager->pending_primary);
    EXPECT_TRUE(log.has("debug Committing debounced primary from None: sel 3")) << log.text();
    // With nothing pending, a second commit returns no id.
    EXPECT_EQ(manager->commit_pending_primary(), std::nullopt);
}

TEST_F(ManagerTest, PrimaryWithTheLongestDebouncesStaysPending) {
    // Beyond what a clock difference can hold, the first wraps to a negative
    // duration and the second overflows when compared.
    for (std::uint64_t debounce : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 62}) {
        // make_manager rebuilds from config on each pass, so each debounce applies to a new
        // manager.
        config.behavior.primary_debounce_ms = debounce;
        make_manager();
        auto peer = owner("PRIMARY", "held back");
        EXPECT_TRUE(drain().empty()) << debounce;
        EXPECT_TRUE(manager->pending_primary) << debounce;
        EXPECT_TRUE(manager->history.entries.empty()) << debounce;
    }
}

TEST_F(ManagerTest, PrimaryIgnoredWhenWatchingWasTurnedOff) {
    manager->watch_primary = false;
    LogCapture log(spdlog::level::trace);
    auto peer = owner("PRIMARY", "unseen");
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(manager->pending_primary);
    EXPECT_NE(log.text().find("XFixes SelectionNotify"), std::string::npos);
    // No line mentions primary once watching is off, though the owner change itself is still
    // logged.
    EXPECT_EQ(log.text().find("primary"), std::string::npos) << log.text();
}

TEST_F(ManagerTest, PendingPrimaryIsCommittedAfterWatchingIsTurnedOff) {
    auto peer = owner("PRIMARY", "late");
    drain();
    manager->watch_primary = false;
    // A change pending before watching was turned off is still committed. A zero debounce makes it
    // due at once.
    manager->primary_debounce = std::chrono::milliseconds(0);
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_EQ(manager->current_primary, ClipboardContent::text("late"));
}

TEST_F(ManagerTest, ReleasedPrimaryIsTakenOver) {
    // A zero debounce lets the PRIMARY change be committed in the same drain that read it.
    manager->primary_debounce = std::chrono::milliseconds(0);
    auto peer = owner("PRIMARY", "selected words");
    EXPECT_EQ(drain().size(), 1u);
    LogCapture log(spdlog::level::debug);
    drain_after_quit(*peer);
    EXPECT_TRUE(log.has("debug Primary owner released, claiming ownership"));
    EXPECT_TRUE(manager->selection.owned.contains(atoms.primary));
}

TEST_F(ManagerTest, PollingRoadCapturesEachOwnerOnce) {
    // Without watching, poll_clipboard and poll_primary look at each owner only once. A second
    // poll of the same owner returns no id.
    make_manager(false);
    LogCapture log(spdlog::level::debug);
    auto clip = owner("CLIPBOARD", "polled", xterm_class);
    auto first = manager->poll_clipboard();
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first);
    EXPECT_TRUE(log.has("debug Captured clipboard from Some(\"XTerm\"): polled")) << log.text();
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("polled"));
    EXPECT_EQ(*manager->poll_clipboard(), std::nullopt);

    auto prim = owner("PRIMARY", "polled primary");
    auto primary = manager->poll_primary();
    ASSERT_TRUE(primary && *primary);
    EXPECT_EQ(manager->current_primary, ClipboardContent::text("polled primary"));
    manager->watch_primary = false;
    auto other = owner("PRIMARY", "not polled");
    // With watch_primary off, poll_primary returns no id even for a new owner.
    EXPECT_EQ(*manager->poll_primary(), std::nullopt);

    // An owner whose content cannot be had is still looked at only once.
    auto empty = start_peer(server.display(), {"CLIPBOARD", "--targets", "TARGETS"});
    EXPECT_EQ(*manager->poll_clipboard(), std::nullopt);
    // Even when no content could be read, last_clipboard_owner moves to the new owner, so that
    // owner is not polled again.
    EXPECT_EQ(manager->last_clipboard_owner, clipboard_owner());

    ASSERT_TRUE(manager->start_watching());
    auto later = owner("CLIPBOARD", "xfixes now");
    RequestCounter counter(conn.get());
    EXPECT_EQ(*manager->poll_clipboard(), std::nullopt);
    // Once XFixes watching is active, poll_clipboard sends no request at all.
    EXPECT_EQ(counter.sent_since(), 0u);
}

TEST_F(ManagerTest, SetClipboardServesAndRecordsWithoutSource) {
    ASSERT_TRUE(manager->set_clipboard(ClipboardContent::text("typed")));
    EXPECT_EQ(clipboard_owner(), manager->selection.window);
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("typed"));
    ASSERT_EQ(history_texts(), std::vector<std::string>{"typed"});
    EXPECT_EQ(manager->history.entries.front().source, std::nullopt);

    ChildProcess paste(server.display(), {"xsel", "--clipboard", "--output"});
    while (paste.running())
        drain();
    EXPECT_EQ(paste.read_line(), std::optional<std::string>("typed"));
}

TEST_F(ManagerTest, SetClipboardRefusedByTheServerStillRecords) {
    Requestor other(server.display());
    // Another client destroys the manager's window, so the claim fails. set_clipboard still
    // returns success, logs a warning, and records and serves the content.
    xcb_destroy_window(other.conn, manager->selection.window);
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(other.conn, xcb_get_input_focus(other.conn), nullptr));
    LogCapture log(spdlog::level::warn);
    ASSERT_TRUE(manager->set_clipboard(ClipboardContent::text("anyway")));
    EXPECT_TRUE(log.has("warning Failed to claim ownership of selection CLIPBOARD"));
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("anyway"));
    EXPECT_EQ(history_texts(), std::vector<std::string>{"anyway"});
}

TEST_F(ManagerTest, SelectEntry) {
    auto a = owner("CLIPBOARD", "older");
    drain();
    auto b = owner("CLIPBOARD", "newer");
    drain();
    const std::uint64_t older_id = manager->history.entries.back().id;

    // An unknown id returns false without sending any request to the server.
    RequestCounter counter(conn.get());
    auto missing = manager->select_entry(9999);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_EQ(counter.sent_since(), 0u);

    // Selecting moves the entry to the front, serves its content and claims CLIPBOARD.
    auto found = manager->select_entry(older_id);
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found);
    EXPECT_EQ(manager->history.entries.front().id, older_id);
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"older", "newer"}));
    EXPECT_EQ(manager->current_clipboard, ClipboardContent::text("older"));
    EXPECT_EQ(clipboard_owner(), manager->selection.window);
}

TEST_F(ManagerTest, SelectEntryWithoutDeduplicationAddsThenMovesTheSelected) {
    // Without deduplication, selecting leaves two entries, with the selected id at the front and
    // an entry without source behind it.
    manager->history.deduplicate = false;
    auto a = owner("CLIPBOARD", "pick me");
    drain();
    const std::uint64_t id = manager->history.entries.front().id;
    ASSERT_TRUE(manager->select_entry(id));
    ASSERT_EQ(manager->history.entries.size(), 2u);
    EXPECT_EQ(manager->history.entries[0].id, id);
    EXPECT_EQ(manager->history.entries[1].source, std::nullopt);
}

// Formats an optional source as None, or as Some with the text in quotes, escaping quotes,
// backslashes and newlines.
TEST(DebugSource, QuotesAndEscapes) {
    EXPECT_EQ(debug_source(std::nullopt), "None");
    EXPECT_EQ(debug_source(std::string("XTerm")), "Some(\"XTerm\")");
    EXPECT_EQ(debug_source(std::string("a\"b\\c\n")), "Some(\"a\\\"b\\\\c\\n\")");
}

} // namespace
} // namespace stashel::clipboard
