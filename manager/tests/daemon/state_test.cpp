/*
 * Tests the daemon's state object against a private X server. The fixture builds it from DISPLAY
 * and XDG directories that point into a fresh temporary directory. The tests then drive its
 * command handlers and its X11 event drain, comparing each reply whole against an expected
 * Response. Queued events are read back from the shared event channel, oldest first. When another
 * X client must read or own a selection, the tests run xclip or a peer process and keep draining
 * the daemon's connection meanwhile, because the daemon answers selection requests only inside
 * process_x11_events.
 */
#include "daemon/state.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "../x11/x11_fixture.hpp"
#include "file_text.hpp"
#include "support/base64.hpp"
#include "support/image.hpp"

namespace stashel::ipc {
// Found by argument-dependent lookup, these let gtest print a mismatched Response or Event as its
// serialized text instead of raw bytes.
void PrintTo(const Response& response, std::ostream* out) { *out << response.serialize(); }
void PrintTo(const Event& event, std::ostream* out) { *out << event.serialize(); }
} // namespace stashel::ipc

namespace stashel::daemon {
namespace {

using clipboard::ClipboardContent;
using ipc::Event;
using ipc::Response;
using x11::test::ChildProcess;
using x11::test::LogCapture;
using x11::test::Requestor;
using x11::test::start_peer;
using x11::test::XvfbTest;

using testing::read_file;
using testing::write_file;

// The pixel buffer holds 16 bytes, which is 2 × 2 pixels × 4 RGBA channels, all set to 0x80.
std::vector<std::uint8_t> small_png() {
    support::Picture picture{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16, 0x80)};
    return *support::encode_png(picture);
}

// A private display and XDG directories; the state is made as the daemon
// makes it, from DISPLAY and the default paths.
class StateTest : public XvfbTest {
protected:
    // Returns early after a fatal failure in the server setup, so no state is made without a
    // display. The environment is set before make_state because the state reads DISPLAY and the
    // XDG paths when it is made.
    void SetUp() override {
        XvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "state_test.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place, which is why it gets the string's
        // writable data.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ::setenv("DISPLAY", server.display().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        make_state();
    }

    // Destroys the state before removing the directory it may have written to. An empty dir means
    // SetUp stopped before mkdtemp, so there is nothing to remove.
    void TearDown() override {
        state.reset();
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    // The old state is dropped before the new one is made, so two states never hold the display at
    // once. A failed ASSERT returns only from this helper and leaves state empty for the caller.
    void make_state(config::Config config = {}) {
        state.reset();
        auto made = DaemonState::make(std::move(config), EventSender(channel));
        ASSERT_TRUE(made) << made.error().message();
        state.emplace(std::move(*made));
    }

    // Under XDG_DATA_HOME as set in SetUp, so this is the default history location.
    std::filesystem::path history_file() const { return dir / "data" / "stashel" / "history.json"; }
    std::filesystem::path config_file() const { return dir / "config" / "stashel" / "config.toml"; }

    // Every event queued so far, oldest first.
    std::vector<Event> take_events() {
        std::vector<Event> events;
        // try_receive returns false once nothing is queued. The handler collects each event, so
        // the loop body stays empty.
        while (channel->try_receive([&](asio::error_code, Event event) { events.push_back(std::move(event)); })) {
        }
        return events;
    }

    xcb_connection_t* daemon_conn() { return state->manager.selection.raw(); }

    // A round trip on the daemon's connection: every event the server sent
    // it before now is then readable.
    void sync_daemon() {
        // GetInputFocus is used only for its reply. Waiting for it forces a round trip, so the
        // events sent earlier are already buffered on the connection.
        x11::Reply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(daemon_conn(), xcb_get_input_focus(daemon_conn()), nullptr));
    }

    // Drains the daemon's events, as its poll ticks do, until the client
    // (a shell command line) has ended; its exit status and what it wrote to
    // standard output.
    struct Run {
        int status = -1;
        std::string out;
    };
    // Standard output goes to client.out because the child runs in its own process. Each pass
    // drains the daemon's events and then waits up to 20 ms for more input. Without the drain,
    // xclip would wait forever for a SelectionNotify. After 30 s the child is stopped and a
    // failure is recorded.
    Run serve_until_exit(const std::string& command) {
        const auto out_path = dir / "client.out";
        ChildProcess child(server.display(), {"/bin/sh", "-c", command + " > '" + out_path.string() + "'"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (child.running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << command << " did not end";
                child.stop();
                break;
            }
            auto drained = state->process_x11_events();
            EXPECT_TRUE(drained) << drained.error().message();
            pollfd pfd{xcb_get_file_descriptor(daemon_conn()), POLLIN, 0};
            ::poll(&pfd, 1, 20);
        }
        // The output file is read only after wait, so the child has finished writing it.
        return {child.wait(), read_file(out_path)};
    }

    // An empty target leaves out -t and uses xclip's default target.
    std::string clipboard_via_xclip(const std::string& target = "") {
        Run run = serve_until_exit("xclip -o -selection clipboard" + (target.empty() ? "" : " -t " + target));
        EXPECT_EQ(run.status, 0);
        return run.out;
    }

    // Asks the X server for the owner rather than the daemon's own bookkeeping. The two can
    // differ, as the late-SelectionClear test shows.
    bool owns_clipboard() {
        auto owner = state->manager.selection.current_owner(state->manager.selection.atoms.clipboard);
        return owner && *owner == state->manager.selection.window;
    }

    // Image entries appear as "<image>", so one vector can check both kinds of entry in order.
    std::vector<std::string> history_texts() const {
        std::vector<std::string> texts;
        for (const auto& entry : state->manager.history.entries)
            texts.push_back(entry.content.is_text() ? entry.content.as_text()->text : "<image>");
        return texts;
    }

    // Returns 0 after recording a failure when no text entry matches.
    std::uint64_t id_of(const std::string& text) const {
        for (const auto& entry : state->manager.history.entries)
            if (entry.content == ClipboardContent::text(text))
                return entry.id;
        ADD_FAILURE() << "no entry " << text;
        return 0;
    }

    // Fills the history with "one", "two", "three" (newest last).
    void copy_three() {
        // Entries are stored newest first, so history_texts then gives "three", "two", "one".
        for (const char* text : {"one", "two", "three"})
            ASSERT_EQ(state->cmd_copy(text), Response::ok());
    }

    std::filesystem::path dir;
    // Never run: events are only taken synchronously through try_receive. It is declared before
    // channel because members are initialised in declaration order and channel needs its executor.
    asio::io_context io;
    // Shared with the state through EventSender. Its capacity event_capacity is the bound the
    // overflow test checks.
    std::shared_ptr<EventChannel> channel = std::make_shared<EventChannel>(io.get_executor(), event_capacity);
    // Optional, so that tests can destroy it and make it again.
    std::optional<DaemonState> state;
};

Response failure(std::string message) { return Response::failure(std::move(message)); }

TEST(StateMake, WithoutDisplayIsAConnectError) {
    ::unsetenv("DISPLAY");
    // A default EventSender has no channel. With DISPLAY unset, making the state must fail with
    // the connect kind.
    auto state = DaemonState::make(config::Config{}, EventSender{});
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind(), Error::Kind::X11Connect);
}

TEST(StateMake, WithoutXfixesFails) {
    // The server starts with the XFIXES extension disabled. Persistence is off so that history
    // loading plays no part in the failure.
    stashel::testing::XvfbServer server({"-extension", "XFIXES"});
    ASSERT_TRUE(server.ok()) << server.failure();
    ::setenv("DISPLAY", server.display().c_str(), 1);
    config::Config config;
    config.history.persist = false;
    auto state = DaemonState::make(config, EventSender{});
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message(), "X11 connection error: Unsupported extension");
}

TEST_F(StateTest, MakeStartsWatchingWithAnEmptyHistory) {
    EXPECT_TRUE(state->manager.xfixes_active);
    EXPECT_TRUE(state->manager.history.entries.empty());
    // Ids start at 1 in a fresh history.
    EXPECT_EQ(state->manager.history.next_id, 1u);
    EXPECT_EQ(state->config, config::Config{});
}

TEST_F(StateTest, MakeLoadsAnExistingHistoryFile) {
    // The history is saved to the default path before the state is remade, so make is the one that
    // reads it back along with its source.
    clipboard::ClipboardHistory saved(10, true);
    saved.push(ClipboardContent::text("kept"), "XTerm");
    ASSERT_TRUE(saved.save(history_file()));
    LogCapture log(spdlog::level::info);
    make_state();
    EXPECT_EQ(history_texts(), std::vector<std::string>{"kept"});
    EXPECT_EQ(state->manager.history.entries.front().source, std::optional<std::string>("XTerm"));
    EXPECT_TRUE(log.has("info Loading history from " + debug_quote(history_file().native()))) << log.text();
}

TEST_F(StateTest, MakeWithoutHistoryFileLogsNoLoadLine) {
    LogCapture log(spdlog::level::info);
    make_state();
    EXPECT_EQ(log.text().find("Loading history"), std::string::npos) << log.text();
}

TEST_F(StateTest, MakeFailsOnACorruptHistoryFile) {
    write_file(history_file(), "not json");
    // The fixture's state is dropped first, so only this attempt holds the display and the result
    // is kept local.
    state.reset();
    auto made = DaemonState::make(config::Config{}, EventSender(channel));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), Error::Kind::Json);
}

TEST_F(StateTest, MakeWithPersistOffLeavesTheFileUnread) {
    // The file is corrupt, yet make succeeds, which shows the file is never read while persist is
    // false.
    write_file(history_file(), "not json");
    config::Config config;
    config.history.persist = false;
    LogCapture log(spdlog::level::info);
    make_state(config);
    EXPECT_TRUE(state->manager.history.entries.empty());
    EXPECT_EQ(log.text().find("Loading history"), std::string::npos);
}

TEST_F(StateTest, CopyServesTheTextAndRecordsItWithoutEvent) {
    EXPECT_EQ(state->cmd_copy("hello world"), Response::ok());
    EXPECT_EQ(history_texts(), std::vector<std::string>{"hello world"});
    // A copy made through the command has no source, unlike captured entries.
    EXPECT_EQ(state->manager.history.entries.front().source, std::nullopt);
    EXPECT_TRUE(owns_clipboard());
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(clipboard_via_xclip(), "hello world");
}

TEST_F(StateTest, CopyBypassesTheFilter) {
    // An empty string is still recorded, because the command does not apply the capture filter.
    EXPECT_EQ(state->cmd_copy(""), Response::ok());
    EXPECT_EQ(history_texts(), std::vector<std::string>{""});
    EXPECT_TRUE(take_events().empty());
}

TEST_F(StateTest, CopyImageServesItInItsOwnAndOtherFormats) {
    const auto png = small_png();
    EXPECT_EQ(state->cmd_copy_image(support::base64::encode(png), "image/png"), Response::ok());
    EXPECT_EQ(state->manager.history.entries.front().content, ClipboardContent::image(png, "image/png"));
    EXPECT_TRUE(take_events().empty());
    EXPECT_TRUE(owns_clipboard());
    EXPECT_EQ(clipboard_via_xclip("image/png"), std::string(png.begin(), png.end()));
    // The PNG is converted on request. The reply is checked only for the FF D8 start-of-image
    // marker that begins every JPEG stream.
    EXPECT_TRUE(clipboard_via_xclip("image/jpeg").starts_with("\xff\xd8"));
}

TEST_F(StateTest, CopyImageKeepsTheMimeTypeAndTakesEmptyData) {
    // Empty base64 decodes to zero bytes, and the mime type is kept as given even if it is not a
    // known image type.
    EXPECT_EQ(state->cmd_copy_image("", "image/x-anything"), Response::ok());
    EXPECT_EQ(state->manager.history.entries.front().content, ClipboardContent::image({}, "image/x-anything"));
}

struct Base64Case {
    std::string name;
    std::string data;
    std::string message;
};

class CopyImageBase64Test : public StateTest, public ::testing::WithParamInterface<Base64Case> {};

TEST_P(CopyImageBase64Test, InvalidDataChangesNothing) {
    // Each failure is reported as "Invalid base64: " plus the decoder's message. History, served
    // content and ownership must stay untouched.
    EXPECT_EQ(state->cmd_copy_image(GetParam().data, "image/png"), failure("Invalid base64: " + GetParam().message));
    EXPECT_TRUE(state->manager.history.entries.empty());
    EXPECT_FALSE(state->manager.current_clipboard);
    EXPECT_FALSE(owns_clipboard());
}

// "ab!d" fails on '!' (33) at offset 2. "abcde" has length 5, which is not a multiple of 4. "aB=="
// fails on 'B' in the last data position before two pads. The 3-symbol "aGk" is reported as a
// padding problem, not a length one.
INSTANTIATE_TEST_SUITE_P(Cases, CopyImageBase64Test,
                         ::testing::Values(Base64Case{"Symbol", "ab!d", "Invalid symbol 33, offset 2."},
                                           Base64Case{"Length", "abcde", "Invalid input length: 5"},
                                           Base64Case{"LastSymbol", "aB==", "Invalid last symbol 66, offset 1."},
                                           Base64Case{"Padding", "aGk", "Invalid padding"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(StateTest, PasteAnswersTheNewestEntry) {
    // An empty history gives a failure reply, not an empty success.
    EXPECT_EQ(state->cmd_paste(), failure("Clipboard is empty"));
    copy_three();
    ipc::PasteResponse text;
    text.id = id_of("three");
    text.content_type = "text";
    text.text = "three";
    EXPECT_EQ(state->cmd_paste(), Response::ok_with_data(text));

    const auto png = small_png();
    ASSERT_EQ(state->cmd_copy_image(support::base64::encode(png), "image/png"), Response::ok());
    ipc::PasteResponse image;
    image.id = state->manager.history.entries.front().id;
    image.content_type = "image";
    // The image is returned base64-encoded again, with its mime type. The text fields stay unset.
    image.image_data = support::base64::encode(png);
    image.mime_type = "image/png";
    EXPECT_EQ(state->cmd_paste(), Response::ok_with_data(image));
    EXPECT_TRUE(take_events().empty());
}

TEST_F(StateTest, PasteAfterClearStillAnswersTheHistory) {
    copy_three();
    ASSERT_EQ(state->cmd_clear(), Response::ok());
    // Clear drops only the served content, so paste still answers the newest history entry,
    // "three".
    auto reply = state->cmd_paste();
    ASSERT_TRUE(reply.success);
    EXPECT_EQ((*reply.data)["text"], "three");
}

struct ListCase {
    std::string name;
    std::function<Response(DaemonState&)> call;
    // Here 0 is "three", 1 is "two" (pinned) and 2 is "one".
    std::vector<std::size_t> indices;  // into the history, newest first
};

class ListTest : public StateTest, public ::testing::WithParamInterface<ListCase> {};

// History "three", "two", "one" (newest first), with "two" pinned.
TEST_P(ListTest, AnswersTheEntriesInHistoryOrder) {
    // The pin event is taken off the queue so that only events from the listed call are checked.
    copy_three();
    ASSERT_EQ(state->cmd_pin(id_of("two")), Response::ok());
    take_events();
    std::vector<ipc::EntryInfo> expected;
    for (std::size_t i : GetParam().indices)
        expected.push_back(ipc::EntryInfo::from(state->manager.history.entries[i]));
    EXPECT_EQ(GetParam().call(*state), Response::ok_with_data(expected));
    EXPECT_TRUE(take_events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListTest,
    ::testing::Values(ListCase{"HistoryLimitZero", [](DaemonState& s) { return s.cmd_history(0); }, {}},
                      ListCase{"HistoryLimitTwo", [](DaemonState& s) { return s.cmd_history(2); }, {0, 1}},
                      ListCase{"HistoryLimitAboveCount", [](DaemonState& s) { return s.cmd_history(50); }, {0, 1, 2}},
                      ListCase{"ListPinned", [](DaemonState& s) { return s.cmd_list_pinned(); }, {1}},
                      ListCase{"SearchCaseInsensitive", [](DaemonState& s) { return s.cmd_search("O", 50); }, {1, 2}},
                      ListCase{"SearchLimit", [](DaemonState& s) { return s.cmd_search("o", 1); }, {1}},
                      ListCase{"SearchNoMatch", [](DaemonState& s) { return s.cmd_search("zzz", 50); }, {}}),
    [](const auto& info) { return info.param.name; });

struct UnknownIdCase {
    std::string name;
    std::function<Response(DaemonState&, std::uint64_t)> call;
};

class UnknownIdTest : public StateTest, public ::testing::WithParamInterface<UnknownIdCase> {};

TEST_P(UnknownIdTest, AnswersNotFoundWithoutEvent) {
    copy_three();
    // The largest uint64 value and 42 both miss. The id is printed in decimal in the message, and
    // the history order must not change.
    EXPECT_EQ(GetParam().call(*state, 18446744073709551615u), failure("Entry 18446744073709551615 not found"));
    EXPECT_EQ(GetParam().call(*state, 42), failure("Entry 42 not found"));
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"three", "two", "one"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownIdTest,
    ::testing::Values(UnknownIdCase{"Select", [](DaemonState& s, std::uint64_t id) { return s.cmd_select(id); }},
                      UnknownIdCase{"Delete", [](DaemonState& s, std::uint64_t id) { return s.cmd_delete(id); }},
                      UnknownIdCase{"Pin", [](DaemonState& s, std::uint64_t id) { return s.cmd_pin(id); }},
                      UnknownIdCase{"Unpin", [](DaemonState& s, std::uint64_t id) { return s.cmd_unpin(id); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(StateTest, SelectServesTheEntryAndMovesItToTheFront) {
    copy_three();
    const auto id = id_of("one");
    EXPECT_EQ(state->cmd_select(id), Response::ok());
    // Selecting the oldest entry queues EntrySelected and moves it to the front. "three" and "two"
    // keep their relative order.
    EXPECT_EQ(take_events(), std::vector<Event>{Event{.value = Event::EntrySelected{id}}});
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(clipboard_via_xclip(), "one");
}

TEST_F(StateTest, DeleteLeavesTheServedContent) {
    copy_three();
    const auto id = id_of("three");
    // Deleting the served entry removes it from history only. The content already served stays
    // with the daemon, so xclip still reads "three".
    EXPECT_EQ(state->cmd_delete(id), Response::ok());
    EXPECT_EQ(take_events(), std::vector<Event>{Event{.value = Event::EntryDeleted{id}}});
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(clipboard_via_xclip(), "three");
}

TEST_F(StateTest, ClearDropsTheServedContentAndReleasesClipboard) {
    copy_three();
    // Clear releases ownership and forgets the served content but keeps the history. It queues no
    // event, and xclip then fails with no owner.
    EXPECT_EQ(state->cmd_clear(), Response::ok());
    EXPECT_FALSE(state->manager.current_clipboard);
    EXPECT_FALSE(owns_clipboard());
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"three", "two", "one"}));
    EXPECT_TRUE(take_events().empty());
    EXPECT_NE(serve_until_exit("xclip -o -selection clipboard").status, 0);
    // Nothing owned: a second clear releases nothing and still succeeds.
    EXPECT_EQ(state->cmd_clear(), Response::ok());
}

TEST_F(StateTest, ClearHistoryKeepsPinnedEntriesWhenAsked) {
    // Each pass pins "two" and clears. The last line of the loop empties the history directly, so
    // the next copy_three starts from scratch.
    for (bool keep_pinned : {true, false}) {
        SCOPED_TRACE(keep_pinned);
        copy_three();
        ASSERT_EQ(state->cmd_pin(id_of("two")), Response::ok());
        take_events();
        EXPECT_EQ(state->cmd_clear_history(keep_pinned), Response::ok());
        EXPECT_EQ(take_events(), std::vector<Event>{Event{.value = Event::HistoryCleared{}}});
        EXPECT_EQ(history_texts(), keep_pinned ? std::vector<std::string>{"two"} : std::vector<std::string>{});
        // Clearing the history leaves the served content in place.
        EXPECT_TRUE(state->manager.current_clipboard);
        state->manager.history.clear(false);
    }
}

TEST_F(StateTest, PinAndUnpinQueueAnEventEachTime) {
    copy_three();
    const auto id = id_of("one");
    // Pinning an entry that is already pinned, or unpinning one that is not, still succeeds. Each
    // call queues its own event, four in all. back() is "one", the oldest entry.
    EXPECT_EQ(state->cmd_pin(id), Response::ok());
    EXPECT_EQ(state->cmd_pin(id), Response::ok());
    EXPECT_TRUE(state->manager.history.entries.back().pinned);
    EXPECT_EQ(state->cmd_unpin(id), Response::ok());
    EXPECT_EQ(state->cmd_unpin(id), Response::ok());
    EXPECT_FALSE(state->manager.history.entries.back().pinned);
    EXPECT_EQ(take_events(), (std::vector<Event>{
                                 Event{.value = Event::EntryPinned{id}},
                                 Event{.value = Event::EntryPinned{id}},
                                 Event{.value = Event::EntryUnpinned{id}},
                                 Event{.value = Event::EntryUnpinned{id}},
                             }));
}

// Returns a default StatusInfo when the reply or its parsing fails, so the test goes on to report
// the field mismatch.
ipc::StatusInfo status_of(const Response& reply) {
    EXPECT_TRUE(reply.success);
    auto status = ipc::StatusInfo::deserialize(*reply.data);
    EXPECT_TRUE(status);
    return status.value_or(ipc::StatusInfo{});
}

TEST_F(StateTest, StatusOfAnEmptyHistory) {
    ipc::StatusInfo expected;
    // Under the default config, watching PRIMARY is the only flag set.
    expected.watching_primary = true;
    EXPECT_EQ(status_of(state->cmd_status()), expected);
}

TEST_F(StateTest, StatusCountsAndDescribesTheNewestEntry) {
    copy_three();
    ASSERT_EQ(state->cmd_pin(id_of("one")), Response::ok());
    const auto png = small_png();
    ASSERT_EQ(state->cmd_copy_image(support::base64::encode(png), "image/png"), Response::ok());
    ipc::StatusInfo expected;
    // Three texts plus the image make 4 entries, with "one" pinned. The preview and type describe
    // the image, the newest entry.
    expected.history_count = 4;
    expected.pinned_count = 1;
    expected.owns_clipboard = true;
    expected.watching_primary = true;
    expected.current_preview = state->manager.history.entries.front().content.preview(100);
    expected.current_type = "image";
    EXPECT_EQ(status_of(state->cmd_status()), expected);
}

TEST_F(StateTest, StatusUptimeCountsWholeSecondsFromTheStart) {
    EXPECT_EQ(status_of(state->cmd_status()).uptime_secs, 0u);
    // Truncated, not rounded: 2.5 s is 2.
    state->start_time = std::chrono::steady_clock::now() - std::chrono::milliseconds(2500);
    EXPECT_EQ(status_of(state->cmd_status()).uptime_secs, 2u);
}

TEST_F(StateTest, StatusSeesAnotherClientTakeTheClipboard) {
    ASSERT_EQ(state->cmd_copy("mine"), Response::ok());
    EXPECT_TRUE(status_of(state->cmd_status()).owns_clipboard);
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "UTF8_STRING=text:theirs"});
    // No drain runs between these calls, so the status learns of the lost ownership from the
    // server, not from a SelectionClear.
    EXPECT_FALSE(status_of(state->cmd_status()).owns_clipboard);
}

TEST_F(StateTest, ClearReleasesAClaimThatALateClearMarkedLost) {
    // Another client takes CLIPBOARD after the first copy, and the second
    // copy claims it again before the drain reads the SelectionClear of the first.
    ASSERT_EQ(state->cmd_copy("first"), Response::ok());
    Requestor other(server.display());
    // The other client takes CLIPBOARD directly. Its read of a property serves only to wait until
    // the server has done that.
    xcb_set_selection_owner(other.conn, other.window, atoms.clipboard, XCB_CURRENT_TIME);
    other.read(atoms.clipboard);  // a round trip: the other client owns CLIPBOARD
    // The daemon claims CLIPBOARD again, then the drain handles the SelectionClear caused by the
    // other client's claim. After that the bookkeeping says not owned, while the server still
    // shows the daemon as owner.
    ASSERT_EQ(state->cmd_copy("second"), Response::ok());
    ASSERT_TRUE(state->process_x11_events());
    ASSERT_FALSE(state->manager.selection.owned.contains(atoms.clipboard));
    ASSERT_TRUE(status_of(state->cmd_status()).owns_clipboard);

    // Clear must go by the server's view and release the claim that the bookkeeping had dropped.
    EXPECT_EQ(state->cmd_clear(), Response::ok());
    EXPECT_FALSE(status_of(state->cmd_status()).owns_clipboard);
    EXPECT_FALSE(owns_clipboard());
    EXPECT_NE(serve_until_exit("xclip -o -selection clipboard").status, 0);
}

// After a copy, another client claims CLIPBOARD while the daemon clears it,
// swept over rounds in which the claim falls before, within and after the
// clear's look at the owner. The other client's claim always stands. (The
// drain is left out: the other client serves nothing to capture.)
TEST_F(StateTest, ClearRacingAnotherClaimNeverWipesIt) {
    // A separate connection, so that its claim races the daemon's requests.
    Requestor other(server.display());
    int wiped = 0;
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_EQ(state->cmd_copy("mine " + std::to_string(round)), Response::ok());
        // The other client claims with XCB_CURRENT_TIME, and the server refuses a claim that is
        // older than the current owner's.
        x11::test::pass_one_server_millisecond(state->manager.selection);
        std::atomic<bool> go = false;
        // The delay runs 0 to 290 µs in steps of 10 and repeats every 30 rounds, so the claim
        // lands at different points within the clear.
        const auto delay = std::chrono::microseconds(round % 30 * 10);
        std::thread claimer([&] {
            // Both waits busy-spin rather than sleep, so that delays in microseconds still hold.
            while (!go) {
            }
            const auto at = std::chrono::steady_clock::now() + delay;
            while (std::chrono::steady_clock::now() < at) {
            }
            xcb_set_selection_owner(other.conn, other.window, atoms.clipboard, XCB_CURRENT_TIME);
            xcb_flush(other.conn);
        });
        // Setting go starts the claimer's countdown right before clear, which lines the two up.
        go = true;
        EXPECT_EQ(state->cmd_clear(), Response::ok());
        claimer.join();
        x11::Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(other.conn, xcb_get_selection_owner(other.conn, atoms.clipboard), nullptr));
        ASSERT_TRUE(owner);
        // A round counts as wiped when, after both have finished, the server no longer names the
        // other client's window as owner.
        if (owner->owner != other.window)
            ++wiped;
    }
    EXPECT_EQ(wiped, 0) << "of " << rounds << " rounds";
}

TEST_F(StateTest, DrainCapturesAnOwnerChangeAndQueuesClipboardChanged) {
    // "xterm\0XTerm\0"
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "UTF8_STRING=text:captured\ttext",
                                              "--wm-class-hex", "787465726d00585465726d00"});
    // The sync makes sure the owner-change notification has arrived before the drain runs.
    sync_daemon();
    ASSERT_TRUE(state->process_x11_events());
    ASSERT_EQ(history_texts(), std::vector<std::string>{"captured\ttext"});
    // The tab in the captured text shows as a space in the preview. The source is the class part
    // of the peer's WM_CLASS.
    const Event expected{.value = Event::ClipboardChanged{
                             .id = state->manager.history.entries.front().id,
                             .preview = "captured text",
                             .source = "XTerm",
                             .content_type = "text",
                         }};
    EXPECT_EQ(take_events(), std::vector<Event>{expected});
}

TEST_F(StateTest, DrainCommitsADuePrimaryCapture) {
    auto peer = start_peer(server.display(), {"PRIMARY", "--target", "UTF8_STRING=text:selected"});
    sync_daemon();
    ASSERT_TRUE(state->process_x11_events());
    // A PRIMARY change is held as pending rather than recorded right away.
    EXPECT_TRUE(state->manager.history.entries.empty());
    ASSERT_TRUE(state->manager.pending_primary);
    // Moving its timestamp back by one second makes the pending capture due at the next drain, so
    // the test needs no real wait.
    state->manager.pending_primary->since -= std::chrono::seconds(1);
    ASSERT_TRUE(state->process_x11_events());
    EXPECT_EQ(history_texts(), std::vector<std::string>{"selected"});
    auto events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name(), "clipboard_changed");
}

TEST_F(StateTest, DrainHandsSelectionClearToTheWindow) {
    ASSERT_EQ(state->cmd_copy("mine"), Response::ok());
    // The copy put CLIPBOARD into the daemon's owned set. The peer's claim sends the daemon a
    // SelectionClear for it.
    ASSERT_TRUE(state->manager.selection.owned.contains(state->manager.selection.atoms.clipboard));
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "UTF8_STRING=text:theirs"});
    sync_daemon();
    LogCapture log(spdlog::level::trace);
    ASSERT_TRUE(state->process_x11_events());
    EXPECT_FALSE(state->manager.selection.owned.contains(state->manager.selection.atoms.clipboard));
    // The trace line shows that the drain passed the event to the selection window.
    EXPECT_TRUE(log.has(fmt::format("trace SelectionClear: selection={}", atoms.clipboard))) << log.text();
}

TEST_F(StateTest, DrainDiscardsErrorsAndOtherEventsAndServesWhatFollows) {
    ASSERT_EQ(state->cmd_copy("served"), Response::ok());
    // An unchecked request on a window that does not exist: its error arrives among the events.
    const char value = 'x';
    // 0x1fffff names no window here. The request is unchecked, so its error (code 3) is read in
    // the event stream.
    xcb_change_property(daemon_conn(), XCB_PROP_MODE_REPLACE, 0x1fffff, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1,
                        &value);
    // A PropertyNotify on the daemon's window, which nothing asked for.
    xcb_change_property(daemon_conn(), XCB_PROP_MODE_REPLACE, state->manager.selection.window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, 1, &value);
    sync_daemon();
    {
        LogCapture log(spdlog::level::debug);
        // The drain logs the error at debug level and goes on. The unrequested PropertyNotify is
        // dropped as well.
        ASSERT_TRUE(state->process_x11_events());
        EXPECT_NE(log.text().find("debug Discarded X error: X11 error Window (code 3)"), std::string::npos)
            << log.text();
    }
    // The later read succeeds, so the daemon still answers after discarding both events.
    EXPECT_EQ(clipboard_via_xclip(), "served");
}

TEST_F(StateTest, FailedConnectionEndsTheDrainQuietlyAndStillCommitsPrimary) {
    auto peer = start_peer(server.display(), {"PRIMARY", "--target", "UTF8_STRING=text:selected"});
    sync_daemon();
    ASSERT_TRUE(state->process_x11_events());
    ASSERT_TRUE(state->manager.pending_primary);
    state->manager.pending_primary->since -= std::chrono::seconds(1);
    ::shutdown(xcb_get_file_descriptor(daemon_conn()), SHUT_RDWR);
    LogCapture log(spdlog::level::info);
    // The drain still reports success, commits the capture that is due, and queues one event. The
    // empty log shows it logs nothing at info or above.
    EXPECT_TRUE(state->process_x11_events());
    EXPECT_EQ(history_texts(), std::vector<std::string>{"selected"});
    EXPECT_EQ(take_events().size(), 1u);
    // Status still answers; the owner check counts as not owning.
    EXPECT_FALSE(status_of(state->cmd_status()).owns_clipboard);
    EXPECT_EQ(log.text(), "");
}

struct RefusalCase {
    std::string name;
    std::string selection;
};

class RefusalTest : public StateTest, public ::testing::WithParamInterface<RefusalCase> {};

// The daemon owns the selection but serves nothing on it.
TEST_P(RefusalTest, RequestIsAnsweredWithPropertyNone) {
    Requestor requestor(server.display());
    const xcb_atom_t selection = requestor.atom(GetParam().selection);
    const xcb_atom_t target = requestor.atom("UTF8_STRING");
    const xcb_atom_t property = requestor.atom("OUT");
    // Ownership is claimed directly, and the served content is reset, so the daemon owns the
    // selection with nothing to give. SECONDARY is covered as a selection the daemon does not
    // serve.
    ASSERT_TRUE(state->manager.selection.claim_ownership(selection));
    state->manager.current_clipboard.reset();
    requestor.convert(selection, target, property);
    // The requestor's read is a round trip, so the server has already delivered the
    // SelectionRequest before the daemon syncs.
    requestor.read(property);  // a round trip: the request has reached the daemon
    sync_daemon();
    LogCapture log(spdlog::level::trace);
    ASSERT_TRUE(state->process_x11_events());
    auto notify = requestor.wait_notify();
    ASSERT_TRUE(notify);
    // A property of None is the refusal. The selection and target are echoed back unchanged.
    EXPECT_EQ(notify->property, static_cast<xcb_atom_t>(XCB_NONE));
    EXPECT_EQ(notify->selection, selection);
    EXPECT_EQ(notify->target, target);
    EXPECT_EQ(notify->time, 1234u);
    EXPECT_TRUE(log.has(fmt::format("trace SelectionRequest: selection={}, target={}, requestor={}", selection, target,
                                    requestor.window)))
        << log.text();
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest,
                         ::testing::Values(RefusalCase{"ClipboardWithoutContent", "CLIPBOARD"},
                                           RefusalCase{"PrimaryWithoutContent", "PRIMARY"},
                                           RefusalCase{"OtherSelection", "SECONDARY"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(StateTest, ServedPrimaryIsAnswered) {
    auto peer = start_peer(server.display(), {"PRIMARY", "--target", "UTF8_STRING=text:held"});
    sync_daemon();
    ASSERT_TRUE(state->process_x11_events());
    // The first drain found the change, and the aged timestamp lets the second drain commit
    // "held".
    state->manager.pending_primary->since -= std::chrono::seconds(1);
    ASSERT_TRUE(state->process_x11_events());
    peer->stop();
    // The owner went away: the daemon takes PRIMARY over and serves what it holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Loops until the drain has taken PRIMARY over, waiting up to 20 s for the stopped peer's
    // ownership to end.
    while (!state->manager.selection.owned.contains(atoms.primary) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(state->process_x11_events());
        pollfd pfd{xcb_get_file_descriptor(daemon_conn()), POLLIN, 0};
        ::poll(&pfd, 1, 20);
    }
    ASSERT_TRUE(state->manager.selection.owned.contains(atoms.primary));
    Run run = serve_until_exit("xclip -o -selection primary");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "held");
}

TEST_F(StateTest, AServingErrorEndsTheDrainAndLeavesLaterEventsQueued) {
    // Bytes that claim to be PNG but decode as nothing: converting them fails.
    ASSERT_EQ(state->cmd_copy_image(support::base64::encode(std::vector<std::uint8_t>{1, 2, 3}), "image/png"),
              Response::ok());
    Requestor requestor(server.display());
    const xcb_atom_t first = requestor.atom("FIRST");
    const xcb_atom_t second = requestor.atom("SECOND");
    // Two requests queue up before the drain: a JPEG conversion that will fail, then TARGETS.
    requestor.convert(atoms.clipboard, atoms.image_jpeg, first);
    requestor.convert(atoms.clipboard, atoms.targets, second);
    requestor.read(first);
    sync_daemon();

    auto drained = state->process_x11_events();
    // The conversion error ends the drain with the Image kind, but the JPEG requestor is still
    // refused with None.
    ASSERT_FALSE(drained);
    EXPECT_EQ(drained.error().kind(), Error::Kind::Image);
    auto refused = requestor.wait_notify();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->target, atoms.image_jpeg);
    EXPECT_EQ(refused->property, static_cast<xcb_atom_t>(XCB_NONE));

    // The TARGETS request stayed queued and is answered by the next drain, into the property it
    // named.
    ASSERT_TRUE(state->process_x11_events());
    auto answered = requestor.wait_notify();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->target, atoms.targets);
    EXPECT_EQ(answered->property, second);
}

TEST_F(StateTest, PollingFallbackCapturesWhenXfixesIsInactive) {
    // While XFIXES is active, polling succeeds and does nothing.
    EXPECT_TRUE(state->poll_clipboard());
    state->manager.xfixes_active = false;
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "UTF8_STRING=text:polled"});
    // With watch_clipboard off, polling records nothing even though the fallback is now live.
    state->config.behavior.watch_clipboard = false;
    ASSERT_TRUE(state->poll_clipboard());
    EXPECT_TRUE(state->manager.history.entries.empty());
    state->config.behavior.watch_clipboard = true;
    ASSERT_TRUE(state->poll_clipboard());
    EXPECT_EQ(history_texts(), std::vector<std::string>{"polled"});
    auto events = take_events();
    ASSERT_EQ(events.size(), 1u);
    // The one event is a ClipboardChanged that carries the new entry's id.
    EXPECT_EQ(std::get<Event::ClipboardChanged>(events[0].value).id, id_of("polled"));
}

TEST_F(StateTest, PollingFallbackIsIdleWhileXfixesIsActive) {
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "UTF8_STRING=text:polled"});
    ASSERT_TRUE(state->poll_clipboard());
    EXPECT_TRUE(state->manager.history.entries.empty());
}

TEST_F(StateTest, ClipboardEventForAnUnknownIdIsNotQueued) {
    // No entry has id 7 in the empty history, so nothing is queued.
    state->send_clipboard_event(7);
    EXPECT_TRUE(take_events().empty());
}

TEST_F(StateTest, EventsBeyondAHundredAreDroppedAndRepliesStayTheSame) {
    copy_three();
    const auto id = id_of("one");
    // 150 pins would queue 150 events. The replies stay ok even after the queue is full.
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(state->cmd_pin(id), Response::ok());
    // Only event_capacity events are kept; the rest are dropped.
    EXPECT_EQ(take_events().size(), event_capacity);
    EXPECT_EQ(state->cmd_unpin(id), Response::ok());
    // Once the queue is emptied, new events are queued again.
    EXPECT_EQ(take_events(), std::vector<Event>{Event{.value = Event::EntryUnpinned{id}}});
}

TEST_F(StateTest, ClosedEventChannelDropsEvents) {
    // With the channel closed, events go nowhere, yet the commands still reply ok.
    channel->close();
    copy_three();
    EXPECT_EQ(state->cmd_pin(id_of("one")), Response::ok());
}

TEST_F(StateTest, ReloadAppliesTheDefaultConfigFile) {
    // Persistence is off, the limit is 3, PRIMARY is not watched, the debounce is 1200 ms and
    // "secret" is ignored. Each setting is checked on the config and again on the manager that
    // uses it.
    write_file(config_file(), "[history]\npersist = false\nmax_entries = 3\n"
                              "[behavior]\nwatch_primary = false\nprimary_debounce_ms = 1200\n"
                              "[filters]\nignore_patterns = [\"secret\"]\n");
    LogCapture log(spdlog::level::info);
    EXPECT_EQ(state->cmd_reload(), Response::ok());
    EXPECT_TRUE(log.has("info Configuration reloaded")) << log.text();
    EXPECT_FALSE(state->config.history.persist);
    EXPECT_EQ(state->config.history.max_entries, 3u);
    EXPECT_FALSE(state->manager.watch_primary);
    EXPECT_EQ(state->manager.primary_debounce, std::chrono::milliseconds(1200));
    EXPECT_FALSE(status_of(state->cmd_status()).watching_primary);
    // The history keeps its limit from the start.
    EXPECT_EQ(state->manager.history.max_entries, 1000u);

    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "UTF8_STRING=text:my secret"});
    sync_daemon();
    ASSERT_TRUE(state->process_x11_events());
    // The reloaded filter pattern drops the captured "my secret".
    EXPECT_TRUE(state->manager.history.entries.empty());

    std::filesystem::remove(config_file());
    EXPECT_EQ(state->cmd_reload(), Response::ok());
    // A missing file also gives defaults. The filter and the PRIMARY watch on the manager are
    // reset along with the config.
    EXPECT_EQ(state->config, config::Config{});
    EXPECT_TRUE(state->manager.filter.patterns.empty());
    EXPECT_TRUE(state->manager.watch_primary);
}

TEST_F(StateTest, ReloadOfABadFileGivesTheDefaults) {
    write_file(config_file(), "[behavior]\nwatch_primary = \"yes\"\n");
    // A string where a bool is expected makes the load fail. Setting watch_primary first shows
    // that the reload replaces it with the default, not the old value.
    state->config.behavior.watch_primary = false;
    LogCapture log(spdlog::level::info);
    EXPECT_EQ(state->cmd_reload(), Response::ok());
    EXPECT_EQ(state->config, config::Config{});
    EXPECT_NE(log.text().find("warning Failed to load config"), std::string::npos) << log.text();
}

TEST_F(StateTest, SaveWritesTheHistoryWhenPersistenceIsOn) {
    copy_three();
    LogCapture log(spdlog::level::info);
    ASSERT_TRUE(state->save_history());
    // With persist on, the save writes exactly one info line, and a remade state loads the same
    // three entries back.
    EXPECT_EQ(log.text(), "info Saving history to " + debug_quote(history_file().native()) + "\n");
    make_state();
    EXPECT_EQ(history_texts(), (std::vector<std::string>{"three", "two", "one"}));
}

TEST_F(StateTest, SaveFollowsPersistAfterAReload) {
    write_file(config_file(), "[history]\npersist = false\n");
    ASSERT_TRUE(state->reload_config());
    copy_three();
    {
        LogCapture log(spdlog::level::trace);
        // With persist off after a reload, save_history succeeds, writes no file and logs nothing
        // even at trace.
        ASSERT_TRUE(state->save_history());
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(history_file()));

    const auto elsewhere = dir / "elsewhere.json";
    // persist_path moves the file. A later save writes there and not to the default path.
    write_file(config_file(), "[history]\npersist = true\npersist_path = \"" + elsewhere.string() + "\"\n");
    ASSERT_TRUE(state->reload_config());
    ASSERT_TRUE(state->save_history());
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    EXPECT_FALSE(std::filesystem::exists(history_file()));
}

TEST_F(StateTest, SaveErrorIsReturned) {
    // Making history.json a directory, through a file inside it, means the save cannot write it,
    // and it fails with the Io kind.
    write_file(dir / "data" / "stashel" / "history.json" / "blocker", "");
    auto saved = state->save_history();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
}

struct DispatchCase {
    std::string name;
    ipc::Command command;
    Response reply;
};

class DispatchTest : public StateTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, RunsTheCommandsHandler) {
    // Each command is dispatched on a fresh state with an empty history. That explains the
    // not-found and empty-list replies.
    EXPECT_EQ(state->dispatch(GetParam().command), GetParam().reply);
}

using C = ipc::Command;
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchTest,
    ::testing::Values(
        DispatchCase{"Copy", C{C::Copy{"x"}}, Response::ok()},
        DispatchCase{"CopyImage", C{C::CopyImage{"!", "image/png"}}, failure("Invalid base64: Invalid symbol 33, offset 0.")},
        DispatchCase{"Paste", C{C::Paste{}}, failure("Clipboard is empty")},
        DispatchCase{"History", C{C::History{5}}, Response::ok_with_data(std::vector<ipc::EntryInfo>{})},
        DispatchCase{"Select", C{C::Select{3}}, failure("Entry 3 not found")},
        DispatchCase{"Delete", C{C::Delete{4}}, failure("Entry 4 not found")},
        DispatchCase{"Clear", C{C::Clear{}}, Response::ok()},
        DispatchCase{"ClearHistory", C{C::ClearHistory{true}}, Response::ok()},
        DispatchCase{"Pin", C{C::Pin{5}}, failure("Entry 5 not found")},
        DispatchCase{"Unpin", C{C::Unpin{6}}, failure("Entry 6 not found")},
        DispatchCase{"ListPinned", C{C::ListPinned{}}, Response::ok_with_data(std::vector<ipc::EntryInfo>{})},
        DispatchCase{"Search", C{C::Search{"q", 5}}, Response::ok_with_data(std::vector<ipc::EntryInfo>{})},
        DispatchCase{"Reload", C{C::Reload{}}, Response::ok()},
        DispatchCase{"Quit", C{C::Quit{}}, Response::ok()},
        DispatchCase{"Subscribe", C{C::Subscribe{{"all"}}}, Response::ok()}),
    [](const auto& info) { return info.param.name; });

// Status is checked here rather than in the table because its reply carries a live uptime. Only
// the count from the earlier copy is compared.
TEST_F(StateTest, DispatchOfStatusAndCopyReachTheirHandlers) {
    ASSERT_EQ(state->dispatch(C{C::Copy{"via dispatch"}}), Response::ok());
    EXPECT_EQ(history_texts(), std::vector<std::string>{"via dispatch"});
    EXPECT_EQ(status_of(state->dispatch(C{C::Status{}})).history_count, 1u);
}

} // namespace
} // namespace stashel::daemon
