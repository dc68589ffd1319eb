/*
 * Runs the stashel program as `stashel daemon` end to end through DaemonProcess and checks the
 * JSON lines it sends back. Requests go over the daemon's socket, either one at a time through
 * `reply` or over RawConnection objects kept open. The tests cover the reply to every command,
 * subscription events, orderly stops and what they leave on disk, SIGHUP reloads, refused starts,
 * socket permissions, many clients at once, and subscribers that never read. Each test follows the
 * same order: the fixture skips when no program is built, `ok()` is checked before `start()`, and
 * requests are sent only after a successful start.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_process.hpp"
#include "file_text.hpp"

namespace stashel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::RawConnection;

using testing::read_file;

// End-to-end: the stashel program run as `stashel daemon` under its own Xvfb.
class DaemonTest : public ::testing::Test {
protected:
    // Every test in this fixture, and in the parameterised stop suite derived from it, is skipped
    // rather than failed when the build has no program to run.
    void SetUp() override {
        if (DaemonProcess::default_program().empty())
            GTEST_SKIP() << "this build has no stashel program";
    }

    // A missing reply is turned into the text `<no reply>`. An equality check then fails and shows
    // that text, instead of the test dereferencing an empty optional.
    static std::string reply(DaemonProcess& daemon, std::string_view line) {
        return daemon.request(line).value_or("<no reply>");
    }
};

// Timestamps and the uptime change from run to run.
std::string normalised(std::string reply) {
    // For example `"timestamp":"anything"` becomes `"timestamp":"T"`, whatever the quoted value
    // is.
    reply = std::regex_replace(reply, std::regex(R"("timestamp":"[^"]*")"), R"("timestamp":"T")");
    // For example `"uptime_secs":17` becomes `"uptime_secs":U`, so an expected status reply can
    // spell the field out exactly.
    return std::regex_replace(reply, std::regex(R"("uptime_secs":\d+)"), R"("uptime_secs":U)");
}

// A request line paired with the reply the daemon must give to it.
struct Exchange {
    std::string request;
    std::string reply;  // exact, after normalised(); or a prefix when it ends in "..."
};

// The exchanges run in order against one daemon, so each expected reply depends on all the
// requests before it.
TEST_F(DaemonTest, EveryCommandGetsItsReply) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    // Ids count up from 1 across the run: "first" is 1, "second" is 2, and the image is 3. History
    // and paste return the newest entry first. Search matches regardless of case, since "FIR"
    // finds "first". `select` makes the daemon own the clipboard. The empty request gets an EOF
    // parse error. `quit` comes last so that wait_exit can follow.
    const std::vector<Exchange> exchanges = {
        {R"({"command":"status"})",
         R"({"success":true,"data":{"history_count":0,"owns_clipboard":false,"pinned_count":0,"uptime_secs":U,"watching_primary":true}})"},
        {R"({"command":"paste"})", R"({"success":false,"error":"Clipboard is empty"})"},
        {R"({"command":"history","limit":0})", R"({"success":true,"data":[]})"},
        {R"({"command":"copy","text":"first"})", R"({"success":true})"},
        {R"({"command":"copy","text":"second"})", R"({"success":true})"},
        {R"({"command":"history"})",
         R"({"success":true,"data":[{"content_type":"text","id":2,"pinned":false,"preview":"second","size":6,"timestamp":"T"},{"content_type":"text","id":1,"pinned":false,"preview":"first","size":5,"timestamp":"T"}]})"},
        {R"({"command":"search","query":"FIR"})",
         R"({"success":true,"data":[{"content_type":"text","id":1,"pinned":false,"preview":"first","size":5,"timestamp":"T"}]})"},
        {R"({"command":"paste"})", R"({"success":true,"data":{"content_type":"text","id":2,"text":"second"}})"},
        {R"({"command":"pin","id":1})", R"({"success":true})"},
        {R"({"command":"list_pinned"})",
         R"({"success":true,"data":[{"content_type":"text","id":1,"pinned":true,"preview":"first","size":5,"timestamp":"T"}]})"},
        {R"({"command":"unpin","id":1})", R"({"success":true})"},
        {R"({"command":"list_pinned"})", R"({"success":true,"data":[]})"},
        {R"({"command":"select","id":1})", R"({"success":true})"},
        {R"({"command":"status"})",
         R"({"success":true,"data":{"current_preview":"first","current_type":"text","history_count":2,"owns_clipboard":true,"pinned_count":0,"uptime_secs":U,"watching_primary":true}})"},
        {R"({"command":"select","id":42})", R"({"success":false,"error":"Entry 42 not found"})"},
        {R"({"command":"pin","id":42})", R"({"success":false,"error":"Entry 42 not found"})"},
        {R"({"command":"unpin","id":42})", R"({"success":false,"error":"Entry 42 not found"})"},
        {R"({"command":"delete","id":2})", R"({"success":true})"},
        {R"({"command":"delete","id":2})", R"({"success":false,"error":"Entry 2 not found"})"},
        {R"({"command":"copy_image","data":"abc","mime_type":"image/png"})", R"({"success":false,"error":"Invalid base64: ...)"},
        {R"({"command":"copy_image","data":"iVBORw0KGgo=","mime_type":"image/png"})", R"({"success":true})"},
        {R"({"command":"paste"})",
         R"({"success":true,"data":{"content_type":"image","id":3,"image_data":"iVBORw0KGgo=","mime_type":"image/png"}})"},
        {R"({"command":"clear"})", R"({"success":true})"},
        {R"({"command":"clear_history","keep_pinned":false})", R"({"success":true})"},
        {R"({"command":"history"})", R"({"success":true,"data":[]})"},
        {R"({"command":"reload"})", R"({"success":true})"},
        {R"({"command":"nonsense"})", R"({"success":false,"error":"Invalid command: unknown variant `nonsense`, expected one of ...)"},
        {"", R"({"success":false,"error":"Invalid command: EOF while parsing a value at line 1 column 0"})"},
        {R"({"command":"quit"})", R"({"success":true})"},
    };
    // The request is sent even when it is empty, which yields the EOF parse error.
    for (const auto& [request, expected] : exchanges) {
        const std::string got = normalised(reply(daemon, request));
        // With an expected reply of `{"success":false,"error":"Invalid base64: ...`, the last
        // three characters are cut off and only the remaining prefix must match.
        if (expected.ends_with("..."))
            EXPECT_TRUE(got.starts_with(expected.substr(0, expected.size() - 3))) << request << "\n" << got;
        else
            EXPECT_EQ(got, expected) << request;
    }
    // This only returns because the last exchange was `quit`. Its status must be a clean exit.
    auto status = daemon.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

TEST_F(DaemonTest, SubscribersGetTheEventsTheyNamed) {
    // SPDLOG_LEVEL=debug makes the output carry the "Client N subscribed to" lines that are
    // awaited below.
    DaemonProcess daemon({.environment = {{"SPDLOG_LEVEL", "debug"}}});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    // The connection is returned and kept open. A subscriber only gets events while its connection
    // lives, and it sends nothing after the subscribe line.
    auto subscribe = [&](const std::string& events) {
        RawConnection connection = daemon.connect();
        EXPECT_TRUE(connection.send(R"({"command":"subscribe","events":)" + events + "}\n"));
        return connection;
    };
    // These five connections become clients 1 to 5, in the order they are made.
    RawConnection pins = subscribe(R"(["entry_pinned"])");
    RawConnection all = subscribe(R"(["all"])");
    RawConnection none = subscribe("[]");
    RawConnection gone = subscribe(R"(["all"])");
    RawConnection half_closed = subscribe(R"(["all"])");
    // The probe of start() was client 0.
    for (const char* line : {R"(Client 1 subscribed to: ["entry_pinned"])", R"(Client 2 subscribed to: ["all"])",
                             "Client 3 subscribed to: []"})
        EXPECT_TRUE(daemon.wait_for_output(line)) << line;
    // Waiting for clients 4 and 5 ensures their subscriptions are registered before one is closed
    // and the other half-closed. The events then exercise the hang-up path rather than a
    // subscription that never happened.
    ASSERT_TRUE(daemon.wait_for_output("Client 4 subscribed to"));
    ASSERT_TRUE(daemon.wait_for_output("Client 5 subscribed to"));
    // A full close, after which the daemon must go on serving the other subscribers.
    gone.close();
    // Only a full close is a hang-up: a subscriber that is done sending
    // still reads.
    half_closed.shutdown_send();

    // The copy is entry 1. None of the subscribers sees an event for the copy: the first line each
    // of them reads is the pin that follows.
    EXPECT_EQ(reply(daemon, R"({"command":"copy","text":"x"})"), R"({"success":true})");
    EXPECT_EQ(reply(daemon, R"({"command":"pin","id":1})"), R"({"success":true})");
    // The delete sends entry_deleted for id 1 to the "all" subscribers. The "entry_pinned"
    // subscriber does not get it.
    EXPECT_EQ(reply(daemon, R"({"command":"delete","id":1})"), R"({"success":true})");
    // With entry 1 deleted, the next copy is entry 2.
    EXPECT_EQ(reply(daemon, R"({"command":"copy","text":"y"})"), R"({"success":true})");
    EXPECT_EQ(reply(daemon, R"({"command":"pin","id":2})"), R"({"success":true})");

    // The first line a subscriber gets is an event, never a reply.
    EXPECT_EQ(all.read_line(), R"({"event":"entry_pinned","id":1})");
    // Events arrive in the order the commands were sent.
    EXPECT_EQ(all.read_line(), R"({"event":"entry_deleted","id":1})");
    EXPECT_EQ(all.read_line(), R"({"event":"entry_pinned","id":2})");
    // This subscriber asked only for entry_pinned, so the delete in between is skipped.
    EXPECT_EQ(pins.read_line(), R"({"event":"entry_pinned","id":1})");
    EXPECT_EQ(pins.read_line(), R"({"event":"entry_pinned","id":2})");
    // The half-closed subscriber gets the same three events as `all`, so a shutdown of its sending
    // side is not taken as a hang-up.
    EXPECT_EQ(half_closed.read_line(), R"({"event":"entry_pinned","id":1})");
    EXPECT_EQ(half_closed.read_line(), R"({"event":"entry_deleted","id":1})");
    EXPECT_EQ(half_closed.read_line(), R"({"event":"entry_pinned","id":2})");
    // Nothing more is on its way to these two.
    EXPECT_EQ(pins.read_line(0ms), std::nullopt);
    EXPECT_EQ(none.read_line(0ms), std::nullopt);
    EXPECT_EQ(reply(daemon, R"({"command":"quit"})"), R"({"success":true})");
    // Quitting closes subscriber connections as well.
    EXPECT_TRUE(all.wait_closed());
}

// One way of stopping the daemon, together with the log line that proves which way was taken.
struct StopCase {
    std::string name;
    int signal;  // 0: quit over the socket
    std::string log_line;
};

// Inherits the skip from DaemonTest and takes a StopCase as its parameter.
class DaemonStopTest : public DaemonTest, public ::testing::WithParamInterface<StopCase> {};

// Each case must save the history, then leave no pid file, socket or lock file behind. The history
// must then come back at the next start.
TEST_P(DaemonStopTest, EveryOrderlyStopSavesAndCleansUp) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    // The first save tick comes right after start-up.
    ASSERT_TRUE(daemon.wait_for_output("Saving history to"));
    // The copy is made after the first save, so only the save at the stop can put "keep me" on
    // disk.
    EXPECT_EQ(reply(daemon, R"({"command":"copy","text":"keep me"})"), R"({"success":true})");
    if (GetParam().signal)
        ASSERT_TRUE(daemon.send_signal(GetParam().signal));
    else
        EXPECT_EQ(reply(daemon, R"({"command":"quit"})"), R"({"success":true})");
    auto status = daemon.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << daemon.errors();
    const std::string log = daemon.output();
    EXPECT_NE(log.find(GetParam().log_line), std::string::npos) << log;
    // The reason for the stop is logged before the last "Daemon stopped" line.
    EXPECT_LT(log.find(GetParam().log_line), log.rfind("Daemon stopped"));
    EXPECT_FALSE(fs::exists(daemon.pid_file()));
    EXPECT_FALSE(fs::exists(daemon.socket_path()));
    // Nor is the lock file left, which would keep another user from
    // starting in a runtime directory shared with them.
    EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.lock_file())));
    // Beyond the three files checked above, nothing at all is left in the runtime directory.
    EXPECT_TRUE(fs::is_empty(daemon.runtime_dir()));
    EXPECT_NE(read_file(daemon.history_file()).find("keep me"), std::string::npos);

    // The saved history comes back at the next start.
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    // The same DaemonProcess is started again, so it reads the history file written at the stop.
    EXPECT_NE(reply(daemon, R"({"command":"paste"})").find("keep me"), std::string::npos);
}

// The case names become the test names' suffixes, such as
// Stops/DaemonStopTest.EveryOrderlyStopSavesAndCleansUp/Sigterm.
INSTANTIATE_TEST_SUITE_P(Stops, DaemonStopTest,
                         ::testing::ValuesIn(std::vector<StopCase>{
                             {"Quit", 0, "Received shutdown request"},
                             {"Sigterm", SIGTERM, "Received SIGTERM, shutting down"},
                             {"Sigint", SIGINT, "Received SIGINT, shutting down"},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(DaemonTest, SighupReloadsAndKeepsRunning) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    // The config is changed while the daemon runs. Only the SIGHUP that follows makes it read the
    // file again.
    daemon.write_config("[behavior]\nwatch_primary = false\n");
    ASSERT_TRUE(daemon.send_signal(SIGHUP));
    EXPECT_TRUE(daemon.wait_for_output("Received SIGHUP, reloading configuration"));
    EXPECT_TRUE(daemon.wait_for_output("Configuration reloaded"));
    // watching_primary was true at start, as the first status reply in EveryCommandGetsItsReply
    // shows. Reading false here proves the new config took effect.
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("watching_primary":false)"), std::string::npos);
    EXPECT_TRUE(daemon.running());
}

// `run` runs the program to its end and returns its exit status and standard error.
TEST_F(DaemonTest, ASecondInstanceIsRefused) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    auto second = daemon.run({"daemon"});
    EXPECT_EQ(second.status.code, 1);
    EXPECT_EQ(second.err, "Error: Another stashel instance is running (PID " + std::to_string(daemon.pid()) + ")\n");
    // The refused start leaves the running daemon's pid file as it was.
    EXPECT_EQ(read_file(daemon.pid_file()), std::to_string(daemon.pid()));
    // The first daemon still answers after the refusal.
    EXPECT_EQ(reply(daemon, R"({"command":"history"})"), R"({"success":true,"data":[]})");
}

TEST_F(DaemonTest, AStalePidFileIsReplacedAndACorruptHistoryStopsTheStart) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    fs::create_directories(daemon.history_file().parent_path());
    // The history file exists before any start and holds text that is not JSON.
    std::ofstream(daemon.history_file()) << "not json";
    auto refused = daemon.run({"daemon"});
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_TRUE(refused.err.starts_with("Error: JSON error")) << refused.err;
    // The failed start leaves its pid file behind, naming a process that has ended.
    EXPECT_TRUE(fs::exists(daemon.pid_file()));
    // The start fails before the socket is bound.
    EXPECT_FALSE(fs::exists(daemon.socket_path()));

    // Removing the corrupt history lets the next start succeed. That start must replace the pid
    // file left behind with its own pid.
    fs::remove(daemon.history_file());
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    EXPECT_EQ(read_file(daemon.pid_file()), std::to_string(daemon.pid()));
}

TEST_F(DaemonTest, AnUnreachableDisplayStopsTheStart) {
    // An empty display setting makes the X connection fail at start.
    DaemonProcess daemon({.display = ""});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    auto refused = daemon.run({"daemon"});
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_TRUE(refused.err.starts_with("Error: failed to connect to X11 display")) << refused.err;
    // As with the corrupt history, the pid file is left behind after the failed start.
    EXPECT_TRUE(fs::exists(daemon.pid_file()));
    // The lock is let go, and its file removed, whenever the daemon ends
    // without a crash.
    EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.lock_file())));
}

// The socket path lies two directory levels that do not exist yet below the root, so the daemon
// must create them.
TEST_F(DaemonTest, TheSocketIsOwnerOnlyInDirectoriesItCreates) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    const fs::path socket = daemon.root() / "deep" / "er" / "s.sock";
    daemon.write_config("[daemon]\nsocket_path = \"" + socket.string() + "\"\n");
    // The harness must connect to the configured path, not to its default.
    daemon.set_socket_path(socket);
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    // lstat reports on the path itself without following a link. The mask 07777 keeps only the
    // permission bits, so the socket must have mode 0600.
    struct stat info {};
    ASSERT_EQ(lstat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(DaemonTest, ARegularFileAtTheSocketPathStaysAndStopsTheStart) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    // A regular file already occupies the default socket path before the start.
    std::ofstream(daemon.socket_path()) << "notes\n";
    auto refused = daemon.run({"daemon"});
    EXPECT_EQ(refused.status.code, 1);
    // Error 98 is the system's "address in use", reported when binding the socket fails.
    EXPECT_NE(refused.err.find("Address already in use (os error 98)"), std::string::npos) << refused.err;
    // The file in the way keeps its content.
    EXPECT_EQ(read_file(daemon.socket_path()), "notes\n");
}

// All 120 connections are opened before any request is sent, so the daemon has to hold them all at
// once.
TEST_F(DaemonTest, ServesManyClientsAtOnce) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    std::vector<RawConnection> clients;
    for (int i = 0; i < 120; ++i) {
        clients.push_back(daemon.connect());
        ASSERT_TRUE(clients.back().ok());
    }
    // Each text is different ("text 0" to "text 119"), so each copy adds its own entry.
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(clients[i].send(R"({"command":"copy","text":"text )" + std::to_string(i) + "\"}\n"));
    for (auto& client : clients)
        EXPECT_EQ(client.read_line(), R"({"success":true})");
    // A count of 120 proves that no request was lost or merged with another.
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("history_count":120)"), std::string::npos);
}

// The connection is destroyed at the end of its scope, right after sending, before any reply is
// read.
TEST_F(DaemonTest, ARequestFromAClientThatLeftAtOnceStillTakesEffect) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    {
        RawConnection early = daemon.connect();
        ASSERT_TRUE(early.send(R"({"command":"copy","text":"left early"})" "\n"));
    }
    // The copy is polled for every 5 ms for up to 20 s, because the daemon handles it at some
    // point after the client left.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (reply(daemon, R"({"command":"paste"})").find("left early") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_NE(reply(daemon, R"({"command":"paste"})").find("left early"), std::string::npos);
    // The client leaving must not be logged as an error.
    EXPECT_EQ(daemon.output().find("[error]"), std::string::npos) << daemon.output();
}

// `stalled` asks for every event and never reads. `reader` asks only for pins and reads at the
// end.
TEST_F(DaemonTest, ASubscriberThatNeverReadsIsDroppedAndStallsNothing) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    RawConnection stalled = daemon.connect();
    ASSERT_TRUE(stalled.send(R"({"command":"subscribe","events":["all"]})" "\n"));
    RawConnection reader = daemon.connect();
    ASSERT_TRUE(reader.send(R"({"command":"subscribe","events":["entry_pinned"]})" "\n"));
    // The copy becomes entry 1, which every pin below names.
    EXPECT_EQ(reply(daemon, R"({"command":"copy","text":"x"})"), R"({"success":true})");

    constexpr int events = 20000;
    RawConnection producer = daemon.connect();
    // The 20000 requests are sent from a separate thread while this thread reads the replies. If
    // one thread did both, a full send buffer on either side could stop both.
    std::thread sender([&] {
        const std::string pin = R"({"command":"pin","id":1})" "\n";
        std::string batch;
        for (int i = 0; i < events; ++i)
            batch += pin;
        producer.send(batch);
    });
    int answered = 0;
    // Counting stops at the first reply that is not success, or after 60 s without a line.
    while (answered < events && producer.read_line(60s) == R"({"success":true})")
        ++answered;
    sender.join();
    EXPECT_EQ(answered, events);
    // The reader saw pins; the stalled subscriber was dropped: after what
    // filled its buffer, its connection ends.
    EXPECT_EQ(reader.read_line(), R"({"event":"entry_pinned","id":1})");
    // wait_closed waits up to 60 s for the daemon to end the stalled subscriber's connection.
    EXPECT_TRUE(stalled.wait_closed(60s));
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("success":true)"), std::string::npos);
}

// True when the daemon closes the connection within timeout, whatever is
// left unread in it.
bool closed_by_daemon(const RawConnection& connection, std::chrono::milliseconds timeout) {
    // With no events asked for, poll waits for the hang-up alone.
    pollfd state{connection.fd(), 0, 0};
    // With no events requested, poll reports only conditions such as a hang-up. A return of 1 with
    // POLLHUP set means the daemon closed its side, even if unread data remains.
    return ::poll(&state, 1, static_cast<int>(timeout.count())) == 1 && (state.revents & POLLHUP);
}

// Subscribers that never read, their sockets' buffers full: waited on one
// after the other for a second each, they would hold up the loop for longer
// than any reply's deadline.
TEST_F(DaemonTest, SubscribersThatNeverReadHoldUpNeitherRequestsNorTheSubscriberThatReads) {
    // Debug output is needed to see when each subscription is registered.
    DaemonProcess daemon({.environment = {{"SPDLOG_LEVEL", "debug"}}});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    EXPECT_EQ(reply(daemon, R"({"command":"copy","text":"x"})"), R"({"success":true})");
    const std::string subscribe = R"({"command":"subscribe","events":["all"]})" "\n";
    // 40 subscribers that never read. Were each waited on for a second, that would exceed any
    // reply's deadline.
    constexpr int stalled_count = 40;
    std::vector<RawConnection> stalled;
    for (int i = 0; i < stalled_count; ++i) {
        stalled.push_back(daemon.connect());
        ASSERT_TRUE(stalled.back().send(subscribe));
    }
    RawConnection reader = daemon.connect();
    ASSERT_TRUE(reader.send(subscribe));
    // Clients 0 and 1 were the probe of start() and the copy.
    for (int id = 2; id < stalled_count + 3; ++id)
        ASSERT_TRUE(daemon.wait_for_output("Client " + std::to_string(id) + " subscribed to")) << id;

    // More events than fill a socket's buffer, fewer than fill it and a
    // subscriber's queue.
    constexpr int events = 1000;
    std::vector<std::string> received;
    // The reader is drained in a separate thread, so its socket buffer never fills and it is never
    // dropped.
    std::thread reading([&] {
        while (received.size() < events) {
            auto line = reader.read_line(60s);
            if (!line)
                break;
            received.push_back(std::move(*line));
        }
    });
    RawConnection producer = daemon.connect();
    int answered = 0;
    // Even steps pin entry 1 and odd steps unpin it. Each reply is awaited before the next
    // request, so the events have a known order.
    for (int i = 0; i < events; ++i) {
        const std::string verb = i % 2 == 0 ? "pin" : "unpin";
        if (!producer.send(R"({"command":")" + verb + R"(","id":1})" "\n") ||
            producer.read_line() != R"({"success":true})")
            break;
        ++answered;
        // Every 100th step, a status request on a new connection checks that the loop still serves
        // others while the stalled subscribers' buffers are full.
        if (i % 100 == 0 && reply(daemon, R"({"command":"status"})").find(R"("success":true)") == std::string::npos)
            break;
    }
    EXPECT_EQ(answered, events);
    // Ends the reading thread's wait once the events cannot all come.
    if (answered < events)
        ::shutdown(reader.fd(), SHUT_RDWR);
    reading.join();
    ASSERT_EQ(received.size(), std::size_t(events));
    // For example, event 0 must be entry_pinned and event 1 entry_unpinned, through event 999.
    for (int i = 0; i < events; ++i)
        ASSERT_EQ(received[i], i % 2 == 0 ? R"({"event":"entry_pinned","id":1})" : R"({"event":"entry_unpinned","id":1})")
            << "event " << i;
    // Dropped without ever reading: reading now would let them go on.
    for (const auto& connection : stalled)
        EXPECT_TRUE(closed_by_daemon(connection, 60s));
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("success":true)"), std::string::npos);
}

TEST_F(DaemonTest, ZeroPollIntervalRuns) {
    // A poll interval of 0 must not stop the daemon from starting or answering.
    DaemonProcess daemon({.config_toml = "[behavior]\npoll_interval_ms = 0\n"});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    EXPECT_EQ(reply(daemon, R"({"command":"history"})"), R"({"success":true,"data":[]})");
}

// The first check confirms that the pid file names the running daemon before the quit.
TEST_F(DaemonTest, QuitSavesTheHistoryAndRemovesPidFileAndSocket) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    EXPECT_EQ(read_file(daemon.pid_file()), std::to_string(daemon.pid()));
    EXPECT_EQ(reply(daemon, R"({"command":"copy","text":"keep me"})"), R"({"success":true})");
    EXPECT_EQ(reply(daemon, R"({"command":"quit"})"), R"({"success":true})");
    auto status = daemon.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << daemon.errors();
    EXPECT_FALSE(fs::exists(daemon.pid_file()));
    EXPECT_FALSE(fs::exists(daemon.socket_path()));
    EXPECT_NE(read_file(daemon.history_file()).find("keep me"), std::string::npos);
    // Both log lines show that the stop went through the quit request.
    EXPECT_NE(daemon.output().find("Received shutdown request"), std::string::npos);
    EXPECT_NE(daemon.output().find("Daemon stopped"), std::string::npos);
}

} // namespace
} // namespace stashel::daemon
