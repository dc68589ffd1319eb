// stashel-picker as a whole: a real daemon on a private X server, keys typed
// with xdotool, the clipboard read back with xclip.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "child_process.hpp"
#include "daemon_process.hpp"
#include "ipc/client.hpp"
#include "marks.hpp"
#include "support/image.hpp"
#include "x_peer.hpp"

namespace stashel::picker {
namespace {

using namespace std::chrono_literals;
using stashel::testing::DaemonProcess;
using stashel::testing::run_with_display;
using test::ChildProcess;
using test::Mark;
using test::marks;
using test::with_variable;

// Where the popup lands on the server's one 1280x1024 monitor.
constexpr int popup_x = (1280 - 600) / 2;
// (1024 - 420) / 3 = 201, and popup_x is (1280 - 600) / 2 = 340. The colours below are those the
// tests expect for the window background, the highlighted row, the border and the input field.
constexpr int popup_y = (1024 - 420) / 3;
constexpr std::uint32_t background = 0x1e1e2e;
constexpr std::uint32_t highlight = 0x45475a;
constexpr std::uint32_t border = 0x45475a;
constexpr std::uint32_t input_background = 0x313244;

TEST(PickerWithoutDaemonTest, ReportsDaemonNotRunningBeforeAnyXWork) {
    // A private environment with an empty DISPLAY and no daemon started: had
    // the picker tried X first, it would fail with the connection error.
    DaemonProcess unstarted(DaemonProcess::Options{.display = ""});
    ASSERT_TRUE(unstarted.ok()) << unstarted.failure();
    // The picker's output files go into the daemon's private directory.
    ChildProcess picker(STASHEL_PICKER_BIN, {}, unstarted.child_environment(), unstarted.root());
    ASSERT_TRUE(picker.started());
    EXPECT_EQ(picker.wait(), std::optional<int>(1));
    EXPECT_EQ(picker.err(), "Error: daemon not running\n");
    EXPECT_EQ(picker.out(), "");
}

// A pixel of the root window (24-bit RGB) and the whole screen as RGBA.
class Screen {
public:
    explicit Screen(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        // After a connection error root_ stays 0, which makes ok() false.
        if (!xcb_connection_has_error(conn_))
            root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~Screen() { xcb_disconnect(conn_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool ok() const { return root_ != 0; }

    std::optional<support::Picture> capture(int x, int y, int width, int height) const {
        // All planes are read as a ZPixmap. Each pixel is read as four bytes into a native 32-bit
        // value, red taken from bits 16-23, green from 8-15 and blue from 0-7, and alpha is set to
        // 255.
        auto cookie = xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height), ~0u);
        // The reply is allocated by xcb and released with free; a failed request gives a null
        // reply and no picture.
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(conn_, cookie, nullptr),
                                                                           &std::free);
        if (!reply)
            return std::nullopt;
        support::Picture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
        const std::uint8_t* data = xcb_get_image_data(reply.get());
        picture.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
        for (int i = 0; i < width * height; ++i) {
            std::uint32_t p;
            std::memcpy(&p, data + i * 4, 4);
            picture.rgba.insert(picture.rgba.end(),
                                {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), std::uint8_t(255)});
        }
        return picture;
    }

    std::optional<std::uint32_t> pixel(int x, int y) const {
        auto one = capture(x, y, 1, 1);
        if (!one)
            return std::nullopt;
        return rgb_at(*one, 0, 0);
    }

    // Byte offset (y * width + x) * 4; alpha is dropped. For example, x 300, y 20 in a 600-wide
    // shot starts at byte 49200.
    static std::uint32_t rgb_at(const support::Picture& picture, int x, int y) {
        const std::uint8_t* p = picture.rgba.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
};

class PickerTest : public ::testing::Test {
protected:
    // Each test gets its own started daemon; the picker's environment, the socket and the screen
    // connection all come from it.
    void SetUp() override {
        ASSERT_TRUE(daemon.ok()) << daemon.failure();
        ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
        env = daemon.child_environment();
        socket = daemon.socket_path();
        screen = std::make_unique<Screen>(daemon.display());
        ASSERT_TRUE(screen->ok());
    }

    // Copies the texts through the daemon; the last one becomes the newest entry.
    void copy(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            auto reply = ipc::send_command_blocking(socket, ipc::Command{ipc::Command::Copy{text}});
            ASSERT_TRUE(reply) << reply.error().message();
            ASSERT_TRUE(reply->success) << reply->error.value_or("");
        }
    }

    std::vector<std::string> history_previews() {
        // Up to 100 entries, in the order the daemon sends them, newest first.
        auto reply = ipc::send_command_blocking(socket, ipc::Command{ipc::Command::History{100}});
        EXPECT_TRUE(reply && reply->success && reply->data);
        std::vector<std::string> previews;
        if (!reply || !reply->data)
            return previews;
        auto entries = ipc::EntryInfo::deserialize_list(*reply->data);
        EXPECT_TRUE(entries);
        for (const ipc::EntryInfo& entry : entries.value_or(std::vector<ipc::EntryInfo>{}))
            previews.push_back(entry.preview);
        return previews;
    }

    // The id of the history entry with this preview.
    std::optional<std::uint64_t> entry_id(const std::string& preview) {
        auto reply = ipc::send_command_blocking(socket, ipc::Command{ipc::Command::History{100}});
        if (!reply || !reply->data)
            return std::nullopt;
        auto entries = ipc::EntryInfo::deserialize_list(*reply->data);
        for (const ipc::EntryInfo& entry : entries.value_or(std::vector<ipc::EntryInfo>{}))
            if (entry.preview == preview)
                return entry.id;
        return std::nullopt;
    }

    std::string clipboard() {
        return run_with_display(daemon.display(), "xclip -o -selection clipboard 2>/dev/null");
    }

    // Starts the picker and waits until its first frame is on screen: by then
    // the window is mapped and the keyboard grabbed.
    std::unique_ptr<ChildProcess> open_picker() {
        auto picker = std::make_unique<ChildProcess>(STASHEL_PICKER_BIN, std::vector<std::string>{}, env, daemon.root());
        EXPECT_TRUE(picker->started());
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (screen->pixel(popup_x + 300, popup_y + 46) != background) {
            if (!picker->running()) {
                ADD_FAILURE() << "the picker ended: " << picker->err();
                return picker;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the popup never showed";
                return picker;
            }
            std::this_thread::sleep_for(5ms);
        }
        return picker;
    }

    // Polls the screen until the condition holds; false after a generous deadline.
    template <typename Condition>
    bool wait_for_screen(Condition condition) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Space-separated key names, 20 ms apart, pressed on the test's display.
    void keys(const std::string& names) {
        int status = -1;
        run_with_display(daemon.display(), "xdotool key --delay 20 " + names, &status);
        EXPECT_EQ(status, 0);
    }

    void type(const std::string& text) {
        int status = -1;
        // The text goes inside single quotes on a shell command line.
        run_with_display(daemon.display(), "xdotool type --delay 20 '" + text + "'", &status);
        EXPECT_EQ(status, 0);
    }

    // True once another client is granted the keyboard (and lets it go again)
    // before the deadline.
    bool keyboard_becomes_free(std::chrono::milliseconds deadline) {
        // A separate client tries to grab every 20 ms. Success proves the picker let the keyboard
        // go, and the grab is released at once so the picker can take it back.
        tovik::xtest::XPeer other(daemon.display());
        EXPECT_TRUE(other.ok());
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!other.grab_keyboard()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        other.ungrab_keyboard();
        return true;
    }

    DaemonProcess daemon;
    std::vector<std::string> env;
    std::filesystem::path socket;
    std::unique_ptr<Screen> screen;
};

TEST_F(PickerTest, EmptyHistoryOpensWithoutRowsAndEscapeExitsZero) {
    auto picker = open_picker();
    auto shot = screen->capture(popup_x, popup_y, 600, 420);
    ASSERT_TRUE(shot);
    // Every fifth line of the row area, y 54 to 349, is plain background when there are no rows.
    for (int y = 54; y < 354; y += 5)
        ASSERT_EQ(Screen::rgb_at(*shot, 300, y), background) << "y " << y;
    keys("Escape");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
    EXPECT_EQ(picker->err(), "");
}

TEST_F(PickerTest, EscapeChangesNothing) {
    copy({"alpha one", "beta two", "gamma three"});
    auto picker = open_picker();
    keys("Down Escape");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
    // The order and the clipboard still show "gamma three" as newest; only Return moves an entry.
    EXPECT_EQ(history_previews(), (std::vector<std::string>{"gamma three", "beta two", "alpha one"}));
    EXPECT_EQ(clipboard(), "gamma three");
}

TEST_F(PickerTest, DownThenReturnSelectsTheSecondEntry) {
    copy({"alpha one", "beta two", "gamma three"});
    auto picker = open_picker();
    keys("Down Return");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
    // Choosing the second row moves "beta two" to the front and puts it on the clipboard.
    EXPECT_EQ(history_previews(), (std::vector<std::string>{"beta two", "gamma three", "alpha one"}));
    EXPECT_EQ(clipboard(), "beta two");
}

TEST_F(PickerTest, TypingFiltersAndReturnSelectsTheFirstMatch) {
    copy({"alpha one", "beta two", "gamma three", "delta four"});
    auto picker = open_picker();
    type("ALPHA");
    keys("Return");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
    EXPECT_EQ(history_previews().front(), "alpha one");
    EXPECT_EQ(clipboard(), "alpha one");
}

// The first Delete removes "beta two" from the second row. With the highlight back on the first
// row, the second Delete removes "gamma three", leaving one entry.
TEST_F(PickerTest, DeleteRemovesTheHighlightedEntry) {
    copy({"alpha one", "beta two", "gamma three"});
    auto picker = open_picker();
    keys("Down Delete");
    // After the new history the highlight is back on the first row.
    keys("Delete Escape");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
    EXPECT_EQ(history_previews(), (std::vector<std::string>{"alpha one"}));
}

TEST_F(PickerTest, DeletingTheOnlyEntryLeavesAnEmptyListThatReturnIgnores) {
    copy({"only one"});
    auto picker = open_picker();
    keys("Delete");
    EXPECT_TRUE(wait_for_screen([&] { return screen->pixel(popup_x + 300, popup_y + 60) == background; }))
        << "the row never went";
    // The input field is captured once the list is empty, as the reference for the later check.
    auto field = screen->capture(popup_x + 12, popup_y + 12, 576, 30);
    keys("Return Delete");
    type("z");
    // The typed letter shows only if Return and Delete left the popup open.
    EXPECT_TRUE(wait_for_screen([&] {
        auto now = screen->capture(popup_x + 12, popup_y + 12, 576, 30);
        // The field must differ from the earlier capture while a point near its right end is still
        // the input colour, which shows the popup is still drawn.
        return field && now && now->rgba != field->rgba && Screen::rgb_at(*now, 500, 8) == input_background;
    })) << "the typed letter never showed";
    keys("Escape");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
    EXPECT_EQ(history_previews(), std::vector<std::string>{});
}

TEST_F(PickerTest, ScreenshotShowsTheLayout) {
    copy({"alpha one", "beta two", "gamma three"});
    auto picker = open_picker();
    auto shot = screen->capture(popup_x, popup_y, 600, 420);
    ASSERT_TRUE(shot);
    // Writing and reading back the PNG checks that the saved screenshot keeps the exact colours.
    auto png = support::encode_png(*shot);
    ASSERT_TRUE(png) << png.error().message;
    std::filesystem::path file = daemon.root() / "popup.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto read = support::decode_image(bytes);
    ASSERT_TRUE(read) << read.error().message;

    // The first row, y 54..84, is highlighted; the second is not.
    for (int y : {54, 60, 83})
        EXPECT_EQ(Screen::rgb_at(*read, 300, y), highlight) << "y " << y;
    EXPECT_EQ(Screen::rgb_at(*read, 300, 53), background);
    EXPECT_EQ(Screen::rgb_at(*read, 300, 84), background);
    EXPECT_EQ(Screen::rgb_at(*read, 300, 100), background);
    EXPECT_EQ(Screen::rgb_at(*read, 0, 210), border);
    EXPECT_EQ(Screen::rgb_at(*read, 599, 210), border);
    EXPECT_EQ(Screen::rgb_at(*read, 300, 20), input_background);
    keys("Escape");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
}

TEST_F(PickerTest, WithoutADisplayTheToolkitErrorIsReported) {
    copy({"alpha one"});
    // With DISPLAY removed, the error text is followed by a "Caused by" section holding the
    // toolkit's own message.
    ChildProcess picker(STASHEL_PICKER_BIN, {}, with_variable(env, "DISPLAY", std::nullopt), daemon.root());
    EXPECT_EQ(picker.wait(), std::optional<int>(1));
    EXPECT_TRUE(picker.err().starts_with("Error: failed to connect to X11 display\n\nCaused by:\n    "))
        << picker.err();
}

TEST_F(PickerTest, KeyboardHeldByAnotherClientEndsWithTheGrabError) {
    copy({"alpha one"});
    // A client of our own holds the keyboard for the whole run.
    tovik::xtest::XPeer holder(daemon.display());
    ASSERT_TRUE(holder.ok());
    // The grab is taken before the picker starts, so its own grab fails.
    ASSERT_TRUE(holder.grab_keyboard());

    ChildProcess picker(STASHEL_PICKER_BIN, {}, env, daemon.root());
    EXPECT_EQ(picker.wait(), std::optional<int>(1));
    EXPECT_EQ(picker.err(), "Error: failed to grab keyboard\n");
}

TEST_F(PickerTest, RefusedSelectStillExitsZero) {
    copy({"alpha one", "beta two"});
    auto picker = open_picker();
    // The highlighted entry goes away behind the picker's back.
    auto newest = ipc::send_command_blocking(socket, ipc::Command{ipc::Command::Paste{}});
    ASSERT_TRUE(newest && newest->success && newest->data);
    std::uint64_t id = (*newest->data)["id"].get<std::uint64_t>();
    auto deleted = ipc::send_command_blocking(socket, ipc::Command{ipc::Command::Delete{id}});
    ASSERT_TRUE(deleted && deleted->success);
    keys("Return");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
    EXPECT_EQ(picker->err(), "");
    EXPECT_EQ(history_previews(), (std::vector<std::string>{"alpha one"}));
}

TEST_F(PickerTest, DaemonGoneAtTheFinalSelectIsAnError) {
    copy({"alpha one"});
    auto picker = open_picker();
    // The daemon quits after the popup is up, so only the final select finds no daemon.
    ASSERT_TRUE(ipc::send_command_blocking(socket, ipc::Command{ipc::Command::Quit{}}));
    EXPECT_TRUE(daemon.wait_exit());
    keys("Return");
    EXPECT_EQ(picker->wait(), std::optional<int>(1));
    EXPECT_EQ(picker->err(), "Error: daemon not running\n");
}

// The daemon stopped by SIGSTOP for the object's life: its socket still
// accepts connections, but nothing reads or answers them.
class StoppedDaemon {
public:
    // Whether SIGSTOP was delivered is kept for ok(); SIGCONT is sent on destruction in any case.
    explicit StoppedDaemon(const DaemonProcess& daemon) : daemon_(daemon) { stopped_ = daemon_.send_signal(SIGSTOP); }
    ~StoppedDaemon() { (void)daemon_.send_signal(SIGCONT); }
    StoppedDaemon(const StoppedDaemon&) = delete;
    StoppedDaemon& operator=(const StoppedDaemon&) = delete;
    bool ok() const { return stopped_; }

private:
    const DaemonProcess& daemon_;
    bool stopped_ = false;
};

// Generous for the sanitizer build: the keyboard goes after half a second,
// the picker after ten.
constexpr auto keyboard_free_deadline = 6s;
constexpr auto picker_end_deadline = 25s;

struct UnansweredCase {
    std::string name;
    std::string keys;
};

class PickerUnansweredTest : public PickerTest, public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(PickerUnansweredTest, KeyboardIsFreedAndThePickerEndsWithStatusOne) {
    copy({"alpha one", "beta two"});
    auto picker = open_picker();
    StoppedDaemon stopped(daemon);
    ASSERT_TRUE(stopped.ok());
    auto pressed = std::chrono::steady_clock::now();
    keys(GetParam().keys);
    EXPECT_TRUE(keyboard_becomes_free(keyboard_free_deadline)) << "the keyboard stayed grabbed";
    EXPECT_EQ(picker->wait(picker_end_deadline), std::optional<int>(1)) << "the picker did not end";
    // At least 9 s must pass after the key, so the picker waited close to its 10-second limit
    // before failing; afterwards the popup point is no longer background.
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, 9s) << "the picker gave up early";
    EXPECT_EQ(picker->err(), "Error: daemon did not answer within 10 seconds\n");
    EXPECT_NE(screen->pixel(popup_x + 300, popup_y + 46), background) << "the popup stayed on screen";
}

INSTANTIATE_TEST_SUITE_P(Requests, PickerUnansweredTest,
                         ::testing::Values(UnansweredCase{"Delete", "Delete"}, UnansweredCase{"Select", "Return"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PickerTest, UnansweredStartUpEndsWithStatusOneAndNoWindow) {
    StoppedDaemon stopped(daemon);
    ASSERT_TRUE(stopped.ok());
    // The daemon is stopped before the picker starts, so the first history request goes unanswered
    // and the popup is never drawn.
    ChildProcess picker(STASHEL_PICKER_BIN, {}, env, daemon.root());
    EXPECT_EQ(picker.wait(picker_end_deadline), std::optional<int>(1)) << "the picker did not end";
    EXPECT_EQ(picker.err(), "Error: daemon did not answer within 10 seconds\n");
    EXPECT_NE(screen->pixel(popup_x + 300, popup_y + 46), background);
}

TEST_F(PickerTest, SlowDeleteReleasesTheKeyboardAndGrabsItAgainWithTheAnswer) {
    copy({"alpha one", "beta two"});
    auto picker = open_picker();
    auto second_row = [&] { return screen->capture(popup_x + 12, popup_y + 84, 576, 30); };
    {
        // Leaving this block sends SIGCONT, so the daemon answers about two seconds after the key.
        StoppedDaemon stopped(daemon);
        ASSERT_TRUE(stopped.ok());
        auto pressed = std::chrono::steady_clock::now();
        keys("Delete");
        EXPECT_TRUE(keyboard_becomes_free(keyboard_free_deadline)) << "the keyboard stayed grabbed";
        // The daemon answers two seconds after the key: slow, but in time.
        std::this_thread::sleep_until(pressed + 2s);
    }
    // Only "alpha one" is left, so the second row empties with the new history.
    EXPECT_TRUE(wait_for_screen([&] {
        auto now = second_row();
        if (!now)
            return false;
        // Every second pixel of the second row must be background.
        for (int x = 0; x < 576; x += 2)
            for (int y = 0; y < 30; y += 2)
                if (Screen::rgb_at(*now, x, y) != background)
                    return false;
        return true;
    })) << "the new history never showed";
    tovik::xtest::XPeer other(daemon.display());
    ASSERT_TRUE(other.ok());
    // The grab fails, which shows the picker took the keyboard back after the answer came.
    EXPECT_FALSE(other.grab_keyboard()) << "the picker did not take the keyboard back";
    keys("Escape");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
    EXPECT_EQ(picker->err(), "");
    EXPECT_EQ(history_previews(), (std::vector<std::string>{"alpha one"}));
}

// The first mark from the left of a row (none: an empty mark at its right end).
Mark first_mark(const support::Picture& row) {
    auto found = marks(row.width, row.height, background, [&](std::uint32_t x, std::uint32_t y) {
        return Screen::rgb_at(row, static_cast<int>(x), static_cast<int>(y));
    });
    // When the row has no mark, the result is empty and lies at the row's right end, so it never
    // compares equal to a real mark.
    return found.empty() ? Mark{.left = row.width} : found.front();
}

TEST_F(PickerTest, PinMarkOfARightToLeftRowStandsAtTheLeftMargin) {
    const std::vector<std::string> pinned{"shalom", "שלום עולם", "مرحبا بالعالم"};
    copy(pinned);
    // "newest" stays unpinned and takes the highlighted first row; the three pinned entries come
    // in rows 1 to 3.
    copy({"newest"});
    for (const std::string& preview : pinned) {
        auto id = entry_id(preview);
        ASSERT_TRUE(id) << preview;
        auto reply = ipc::send_command_blocking(socket, ipc::Command{ipc::Command::Pin{*id}});
        ASSERT_TRUE(reply && reply->success) << preview;
    }
    auto picker = open_picker();
    // Rows 1 to 3, below the highlighted newest one: Arabic, Hebrew, then the Latin reference.
    auto row = [&](int i) { return screen->capture(popup_x + 12, popup_y + 54 + i * 30, 300, 30); };
    auto latin = row(3);
    ASSERT_TRUE(latin);
    Mark star = first_mark(*latin);
    ASSERT_GT(star.width, 0u) << "the Latin row has no mark";
    // The text starts P + G from the popup's edge, 8 pixels into the capture.
    EXPECT_LE(star.left, 12u) << "the Latin row's mark is not at the left margin";
    for (int i : {1, 2}) {
        auto shot = row(i);
        ASSERT_TRUE(shot);
        Mark mark = first_mark(*shot);
        EXPECT_EQ(mark.left, star.left) << "row " << i;
        EXPECT_EQ(mark.width, star.width) << "row " << i;
        // Beyond the same position and width, the pixels must match exactly: the right-to-left
        // rows have to begin with the very mark the Latin row shows.
        EXPECT_TRUE(mark == star) << "row " << i << " does not begin with the pin mark";
    }
    keys("Escape");
    EXPECT_EQ(picker->wait(), std::optional<int>(0)) << picker->err();
}

} // namespace
} // namespace stashel::picker
