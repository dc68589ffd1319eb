#pragma once

// Shared pieces of the X11 tests: a private Xvfb with the daemon's window on
// it, child processes (our peer, xclip, xsel) on that display, and a second
// client that makes requests of the daemon.

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "x11/atoms.hpp"
#include "x11/selection.hpp"
#include "x11/xcb_error.hpp"
#include "file_text.hpp"
#include "temp_dir.hpp"
#include "xvfb_server.hpp"

namespace stashel::x11::test {

// The next event within timeout (a safety net; tests wait for a real event).
inline Reply<xcb_generic_event_t> next_event(xcb_connection_t* conn,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto* event = xcb_poll_for_event(conn))
            return Reply<xcb_generic_event_t>(event);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(conn))
            return nullptr;
        pollfd pfd{xcb_get_file_descriptor(conn), POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(left.count()));
    }
}

inline std::uint8_t type_of(const xcb_generic_event_t& event) { return event.response_type & 0x7f; }

// A program run on the display with its standard output readable line by line.
class ChildProcess {
public:
    ChildProcess(const std::string& display, std::vector<std::string> argv, const std::string& stdin_file = "") {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            dup2(out[1], STDOUT_FILENO);
            if (!stdin_file.empty()) {
                int in = open(stdin_file.c_str(), O_RDONLY);
                dup2(in, STDIN_FILENO);
            }
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~ChildProcess() {
        stop();
        if (out_ >= 0)
            close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output without its newline; nothing at end of output or after timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pfd{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0 && !buffer_.empty())
                return std::exchange(buffer_, {});  // the last line had no newline
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Every line printed until the process exits (or timeout).
    std::vector<std::string> lines_until_exit() {
        std::vector<std::string> lines;
        while (auto line = read_line())
            lines.push_back(*line);
        return lines;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait();
        }
    }
    // Waits for the process to end; its exit status, or -1.
    int wait() {
        if (pid_ <= 0)
            return status_;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }
    bool running() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        return true;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string buffer_;
};

// Our selection owner peer; ready once it owns the selection.
inline std::unique_ptr<ChildProcess> start_peer(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), X11_PEER_PATH);
    auto peer = std::make_unique<ChildProcess>(display, std::move(args));
    auto line = peer->read_line();
    EXPECT_EQ(line, std::optional<std::string>("ready"));
    return peer;
}

// A second client on the display that asks for selections, as a pasting program would.
class Requestor {
public:
    explicit Requestor(const std::string& display) {
        conn = xcb_connect(display.c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        window = xcb_generate_id(conn);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn);
    }
    ~Requestor() { xcb_disconnect(conn); }

    xcb_atom_t atom(const std::string& name) {
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, name.size(), name.c_str()), nullptr));
        return r ? r->atom : XCB_NONE;
    }

    void convert(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property) {
        xcb_convert_selection(conn, window, selection, target, property, 1234);
        xcb_flush(conn);
    }

    // The SelectionNotify that answers the last conversion.
    std::optional<xcb_selection_notify_event_t> wait_notify() {
        while (auto event = next_event(conn)) {
            if (type_of(*event) == XCB_SELECTION_NOTIFY)
                return *reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
        }
        return std::nullopt;
    }

    struct Property {
        xcb_atom_t type = XCB_NONE;
        std::uint8_t format = 0;
        std::string bytes;
    };
    Property read(xcb_atom_t property) {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            conn, xcb_get_property(conn, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24), nullptr));
        if (!r)
            return {};
        return {r->type, r->format,
                std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                            static_cast<std::size_t>(xcb_get_property_value_length(r.get())))};
    }
    std::vector<xcb_atom_t> read_atoms(xcb_atom_t property) {
        Property p = read(property);
        std::vector<xcb_atom_t> atoms(p.bytes.size() / 4);
        std::memcpy(atoms.data(), p.bytes.data(), atoms.size() * 4);
        return atoms;
    }

    xcb_connection_t* conn;
    xcb_window_t window;
};

// Tells when a selection gets a new owner, by XFixes notification on a
// connection of its own.
class OwnerWatch {
public:
    OwnerWatch(const std::string& display, xcb_atom_t selection) : requestor_(display) {
        xcb_connection_t* c = requestor_.conn;
        Reply<xcb_xfixes_query_version_reply_t>(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        first_event_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
        xcb_xfixes_select_selection_input(c, requestor_.window, selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    // Waits for the next owner change; the new owner (None when the owner went
    // away), or nothing after the timeout.
    std::optional<xcb_window_t> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        while (auto event = next_event(requestor_.conn, timeout)) {
            if (event->response_type == first_event_ + XCB_XFIXES_SELECTION_NOTIFY)
                return reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event.get())->owner;
        }
        return std::nullopt;
    }

private:
    Requestor requestor_;
    std::uint8_t first_event_ = 0;
};

// xclip serving a text on a selection ("CLIPBOARD", "PRIMARY") in the
// foreground until it is stopped. Made once the server names it the owner.
class XclipOwner {
public:
    XclipOwner(const std::string& display, const std::string& selection, const std::string& text) {
        stashel::testing::write_file(dir_.path() / "text", text);
        std::string name;
        for (char c : selection)
            name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        OwnerWatch watch(display, Requestor(display).atom(selection));
        process.emplace(display, std::vector<std::string>{"xclip", "-quiet", "-selection", name, "-i",
                                                          (dir_.path() / "text").string()});
        owner = watch.wait();
    }

    // The owner's window; nothing when xclip did not take the selection in time.
    std::optional<xcb_window_t> owner;
    std::optional<ChildProcess> process;

private:
    stashel::testing::TempDir dir_;
};

// Waits until a peer holding back a held answer (x11_peer held:TEXT) holds,
// so that the client it answers waits, then takes the selection with xclip
// serving text, and lets the peer answer.
inline std::unique_ptr<XclipOwner> take_while_held(ChildProcess& held, const std::string& display,
                                                   const std::string& selection, const std::string& text) {
    for (auto line = held.read_line(); line && *line != "holding"; line = held.read_line()) {
    }
    auto xclip = std::make_unique<XclipOwner>(display, selection, text);
    kill(held.pid(), SIGUSR1);
    return xclip;
}

// Waits, by round trips, until the server's clock has passed the time it
// shows now: a claim made after this is later than every event before it.
// (Server times count milliseconds, and a claim in the same millisecond as
// another is not older than it.)
inline void pass_one_server_millisecond(SelectionManager& selection) {
    const auto start = selection.server_time();
    ASSERT_TRUE(start && *start);
    for (auto now = selection.server_time(); now && *now && **now == **start; now = selection.server_time()) {
    }
}

// A private Xvfb with a connection and the daemon's interned atoms.
class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.failure();
        auto display = x11::connect(server.display().c_str());
        ASSERT_TRUE(display) << display.error().message();
        conn = display->conn;
        screen = display->screen;
        auto interned = Atoms::intern(conn.get());
        ASSERT_TRUE(interned) << interned.error().message();
        atoms = *interned;
    }

    // Runs a shell command line on the display; its output.
    std::string sh(const std::string& command, int* status = nullptr) {
        return stashel::testing::run_with_display(server.display(), command, status);
    }

    stashel::testing::XvfbServer server;
    Connection conn;
    int screen = 0;
    Atoms atoms;
};

// XvfbTest with the daemon's selection window made.
class SelectionWindowTest : public XvfbTest {
protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        auto made = SelectionManager::make(conn, screen, atoms);
        ASSERT_TRUE(made) << made.error().message();
        selection.emplace(std::move(*made));
    }

    std::optional<SelectionManager> selection;
};

} // namespace stashel::x11::test

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>

namespace stashel::x11::test {

// Collects the log lines written while it lives, at the given level.
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace) {
        previous_ = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(level);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    std::string text() const { return stream_.str(); }
    bool has(const std::string& line) const { return text().find(line + "\n") != std::string::npos; }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

// The number of requests sent on conn since the last call (or since the first).
class RequestCounter {
public:
    explicit RequestCounter(xcb_connection_t* conn) : conn_(conn) { last_ = probe(); }
    unsigned sent_since() {
        unsigned now = probe();
        unsigned sent = now - last_ - 1;
        last_ = now;
        return sent;
    }

private:
    unsigned probe() {
        auto cookie = xcb_get_input_focus(conn_);
        xcb_discard_reply(conn_, cookie.sequence);
        return cookie.sequence;
    }
    xcb_connection_t* conn_;
    unsigned last_;
};

} // namespace stashel::x11::test
