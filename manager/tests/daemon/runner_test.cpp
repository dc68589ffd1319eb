#include "daemon/runner.hpp"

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

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_process.hpp"
#include "file_text.hpp"
#include "log_capture.hpp"

namespace stashel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::RawConnection;

using testing::read_file;

// handle_client against a stand-in for the main loop: one connection end is
// served by the task, the test holds the other.
class ClientTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        ipc::Stream stream(context);
        stream.assign(asio::local::stream_protocol(), fds[0]);
        asio::co_spawn(context, handle_client(ipc::IpcClient(std::move(stream)), 7, commands, subscriptions, shutdown),
                       [this](std::exception_ptr) {
                           task_ended = true;
                           // The stand-in loop ends with the task.
                           commands->cancel();
                       });
    }
    void TearDown() override {
        if (peer >= 0)
            close(peer);
    }

    // Answers each forwarded command with a failure naming it, so replies
    // show which request they belong to.
    void answer_commands() {
        asio::co_spawn(
            context,
            [this]() -> asio::awaitable<void> {
                for (;;) {
                    auto [ec, request] =
                        co_await commands->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
                    if (ec)
                        co_return;
                    forwarded.push_back(request.command.debug());
                    request.response_tx.send(ipc::Response::failure(request.command.debug()));
                }
            },
            asio::detached);
    }

    void send(std::string_view bytes) { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

    // Runs the task until it ends (or the deadline), then collects what it wrote.
    std::string run_to_end() {
        shutdown_send_side();
        context.run_for(20s);
        return drain();
    }
    void shutdown_send_side() { ::shutdown(peer, SHUT_WR); }
    std::string drain() {
        std::string out;
        char chunk[65536];
        for (;;) {
            pollfd pfd{peer, POLLIN, 0};
            if (poll(&pfd, 1, 0) != 1)
                break;
            ssize_t n = recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }

    asio::io_context context;
    std::shared_ptr<CommandChannel> commands = std::make_shared<CommandChannel>(context, command_capacity);
    std::shared_ptr<SubscriptionChannel> subscriptions =
        std::make_shared<SubscriptionChannel>(context, subscription_capacity);
    std::shared_ptr<ShutdownChannel> shutdown = std::make_shared<ShutdownChannel>(context, shutdown_capacity);
    std::vector<std::string> forwarded;
    bool task_ended = false;
    int peer = -1;
    testing::LogCapture log;
};

TEST_F(ClientTaskTest, LinesAreAnsweredInOrderWithWhiteSpaceTrimmed) {
    answer_commands();
    send("{\"command\":\"status\"}\n  {\"command\":\"paste\"} \r\n\n{\"command\":\"history\",\"limit\":3}");
    std::string out = run_to_end();
    EXPECT_EQ(out, "{\"success\":false,\"error\":\"Status\"}\n"
                   "{\"success\":false,\"error\":\"Paste\"}\n"
                   "{\"success\":false,\"error\":\"Invalid command: EOF while parsing a value at line 1 column 0\"}\n"
                   "{\"success\":false,\"error\":\"History { limit: 3 }\"}\n");
    EXPECT_TRUE(task_ended);
    EXPECT_TRUE(log.has("debug Client 7 sent: Status"));
    EXPECT_TRUE(log.has("warning Invalid command from client 7: EOF while parsing a value at line 1 column 0"));
    EXPECT_TRUE(log.has("debug Client 7 disconnected"));
}

TEST_F(ClientTaskTest, QuitIsAnsweredThenStopsTheLoopAndNothingAfterItIsRead) {
    answer_commands();
    send("{\"command\":\"quit\"}\n{\"command\":\"status\"}\n");
    std::string out = run_to_end();
    EXPECT_EQ(out, "{\"success\":true}\n");
    EXPECT_TRUE(shutdown->try_receive([](asio::error_code, StopRequest) {}));
    EXPECT_TRUE(forwarded.empty());
}

TEST_F(ClientTaskTest, SubscribeHandsTheConnectionOverWithoutAReply) {
    send("{\"command\":\"subscribe\",\"events\":[\"entry_pinned\",\"all\"]}\n{\"command\":\"status\"}\n");
    std::optional<SubscribeRequest> handed;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto [ec, request] = co_await subscriptions->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
            if (!ec)
                handed.emplace(std::move(request));
        },
        asio::detached);
    context.run_for(20s);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->client_id, 7u);
    EXPECT_EQ(handed->events, (std::vector<std::string>{"entry_pinned", "all"}));
    ASSERT_TRUE(handed->writer);
    EXPECT_EQ(drain(), "");
    asio::write(*handed->writer, asio::buffer(std::string("line\n")));
    EXPECT_EQ(drain(), "line\n");
}

TEST_F(ClientTaskTest, InvalidUtf8EndsTheConnection) {
    answer_commands();
    send("{\"command\":\"copy\",\"text\":\"\xff\"}\n{\"command\":\"status\"}\n");
    context.run_for(20s);
    EXPECT_TRUE(task_ended);
    EXPECT_EQ(drain(), "");
    EXPECT_TRUE(forwarded.empty());
    EXPECT_TRUE(log.has("error Error reading from client 7: stream did not contain valid UTF-8"));
}

TEST_F(ClientTaskTest, AnOverlongLineIsRefusedAndTheConnectionClosed) {
    answer_commands();
    // The task reads while this thread writes, so neither waits on the other.
    std::thread writer([this] {
        const std::string chunk(1 << 20, 'x');
        for (std::size_t sent = 0; sent <= max_request_line; sent += chunk.size())
            if (::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                break;
    });
    context.run_for(60s);
    writer.join();
    EXPECT_TRUE(task_ended);
    EXPECT_EQ(drain(), "{\"success\":false,\"error\":\"Invalid command: request line is longer than 134217728 bytes\"}\n");
    EXPECT_TRUE(forwarded.empty());
}

TEST_F(ClientTaskTest, ARequestTheLoopDropsEndsTheTask) {
    // The loop takes the request and drops it unanswered, as at shutdown.
    asio::co_spawn(
        context,
        [this]() -> asio::awaitable<void> {
            auto [ec, request] = co_await commands->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        },
        asio::detached);
    send("{\"command\":\"status\"}\n");
    context.run_for(20s);
    EXPECT_TRUE(task_ended);
    EXPECT_TRUE(log.has("error Failed to receive response from daemon"));
}

TEST_F(ClientTaskTest, AClosedCommandChannelEndsTheTask) {
    commands->close();
    send("{\"command\":\"status\"}\n");
    context.run_for(20s);
    EXPECT_TRUE(task_ended);
    EXPECT_TRUE(log.has("error Failed to send command to daemon"));
}

// End-to-end: the stashel program run as `stashel daemon` under its own Xvfb.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (DaemonProcess::default_program().empty())
            GTEST_SKIP() << "this build has no stashel program";
    }

    static std::string reply(DaemonProcess& daemon, std::string_view line) {
        return daemon.request(line).value_or("<no reply>");
    }
};

// Timestamps and the uptime change from run to run.
std::string normalised(std::string reply) {
    reply = std::regex_replace(reply, std::regex(R"("timestamp":"[^"]*")"), R"("timestamp":"T")");
    return std::regex_replace(reply, std::regex(R"("uptime_secs":\d+)"), R"("uptime_secs":U)");
}

struct Exchange {
    std::string request;
    std::string reply;  // exact, after normalised(); or a prefix when it ends in "..."
};

TEST_F(DaemonTest, EveryCommandGetsItsReply) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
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
    for (const auto& [request, expected] : exchanges) {
        const std::string got = normalised(reply(daemon, request));
        if (expected.ends_with("..."))
            EXPECT_TRUE(got.starts_with(expected.substr(0, expected.size() - 3))) << request << "\n" << got;
        else
            EXPECT_EQ(got, expected) << request;
    }
    auto status = daemon.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

TEST_F(DaemonTest, SubscribersGetTheEventsTheyNamed) {
    DaemonProcess daemon({.environment = {{"SPDLOG_LEVEL", "debug"}}});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    auto subscribe = [&](const std::string& events) {
        RawConnection connection = daemon.connect();
        EXPECT_TRUE(connection.send(R"({"command":"subscribe","events":)" + events + "}\n"));
        return connection;
    };
    RawConnection pins = subscribe(R"(["entry_pinned"])");
    RawConnection all = subscribe(R"(["all"])");
    RawConnection none = subscribe("[]");
    RawConnection gone = subscribe(R"(["all"])");
    // The probe of start() was client 0.
    for (const char* line : {R"(Client 1 subscribed to: ["entry_pinned"])", R"(Client 2 subscribed to: ["all"])",
                             "Client 3 subscribed to: []"})
        EXPECT_TRUE(daemon.wait_for_output(line)) << line;
    ASSERT_TRUE(daemon.wait_for_output("Client 4 subscribed to"));
    gone.close();

    EXPECT_EQ(reply(daemon, R"({"command":"copy","text":"x"})"), R"({"success":true})");
    EXPECT_EQ(reply(daemon, R"({"command":"pin","id":1})"), R"({"success":true})");
    EXPECT_EQ(reply(daemon, R"({"command":"delete","id":1})"), R"({"success":true})");
    EXPECT_EQ(reply(daemon, R"({"command":"copy","text":"y"})"), R"({"success":true})");
    EXPECT_EQ(reply(daemon, R"({"command":"pin","id":2})"), R"({"success":true})");

    // The first line a subscriber gets is an event, never a reply.
    EXPECT_EQ(all.read_line(), R"({"event":"entry_pinned","id":1})");
    EXPECT_EQ(all.read_line(), R"({"event":"entry_deleted","id":1})");
    EXPECT_EQ(all.read_line(), R"({"event":"entry_pinned","id":2})");
    EXPECT_EQ(pins.read_line(), R"({"event":"entry_pinned","id":1})");
    EXPECT_EQ(pins.read_line(), R"({"event":"entry_pinned","id":2})");
    // Each event reaches every subscriber before the loop goes on, so
    // nothing more is on its way to these two.
    EXPECT_EQ(pins.read_line(0ms), std::nullopt);
    EXPECT_EQ(none.read_line(0ms), std::nullopt);
    EXPECT_EQ(reply(daemon, R"({"command":"quit"})"), R"({"success":true})");
    EXPECT_TRUE(all.wait_closed());
}

struct StopCase {
    std::string name;
    int signal;  // 0: quit over the socket
    std::string log_line;
};

class DaemonStopTest : public DaemonTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DaemonStopTest, EveryOrderlyStopSavesAndCleansUp) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    // The first save tick comes right after start-up.
    ASSERT_TRUE(daemon.wait_for_output("Saving history to"));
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
    EXPECT_LT(log.find(GetParam().log_line), log.rfind("Daemon stopped"));
    EXPECT_FALSE(fs::exists(daemon.pid_file()));
    EXPECT_FALSE(fs::exists(daemon.socket_path()));
    EXPECT_NE(read_file(daemon.history_file()).find("keep me"), std::string::npos);

    // The saved history comes back at the next start.
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    EXPECT_NE(reply(daemon, R"({"command":"paste"})").find("keep me"), std::string::npos);
}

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
    daemon.write_config("[behavior]\nwatch_primary = false\n");
    ASSERT_TRUE(daemon.send_signal(SIGHUP));
    EXPECT_TRUE(daemon.wait_for_output("Received SIGHUP, reloading configuration"));
    EXPECT_TRUE(daemon.wait_for_output("Configuration reloaded"));
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("watching_primary":false)"), std::string::npos);
    EXPECT_TRUE(daemon.running());
}

TEST_F(DaemonTest, ASecondInstanceIsRefused) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    auto second = daemon.run({"daemon"});
    EXPECT_EQ(second.status.code, 1);
    EXPECT_EQ(second.err, "Error: Another stashel instance is running (PID " + std::to_string(daemon.pid()) + ")\n");
    EXPECT_EQ(read_file(daemon.pid_file()), std::to_string(daemon.pid()));
    EXPECT_EQ(reply(daemon, R"({"command":"history"})"), R"({"success":true,"data":[]})");
}

TEST_F(DaemonTest, AStalePidFileIsReplacedAndACorruptHistoryStopsTheStart) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    fs::create_directories(daemon.history_file().parent_path());
    std::ofstream(daemon.history_file()) << "not json";
    auto refused = daemon.run({"daemon"});
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_TRUE(refused.err.starts_with("Error: JSON error")) << refused.err;
    // The failed start leaves its pid file behind, naming a process that has ended.
    EXPECT_TRUE(fs::exists(daemon.pid_file()));
    EXPECT_FALSE(fs::exists(daemon.socket_path()));

    fs::remove(daemon.history_file());
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    EXPECT_EQ(read_file(daemon.pid_file()), std::to_string(daemon.pid()));
}

TEST_F(DaemonTest, AnUnreachableDisplayStopsTheStart) {
    DaemonProcess daemon({.display = ""});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    auto refused = daemon.run({"daemon"});
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_TRUE(refused.err.starts_with("Error: failed to connect to X11 display")) << refused.err;
    EXPECT_TRUE(fs::exists(daemon.pid_file()));
}

TEST_F(DaemonTest, TheSocketIsOwnerOnlyInDirectoriesItCreates) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    const fs::path socket = daemon.root() / "deep" / "er" / "s.sock";
    daemon.write_config("[daemon]\nsocket_path = \"" + socket.string() + "\"\n");
    daemon.set_socket_path(socket);
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    struct stat info {};
    ASSERT_EQ(lstat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(DaemonTest, ARegularFileAtTheSocketPathStaysAndStopsTheStart) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    std::ofstream(daemon.socket_path()) << "notes\n";
    auto refused = daemon.run({"daemon"});
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_NE(refused.err.find("Address already in use (os error 98)"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(daemon.socket_path()), "notes\n");
}

TEST_F(DaemonTest, ServesManyClientsAtOnce) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    std::vector<RawConnection> clients;
    for (int i = 0; i < 120; ++i) {
        clients.push_back(daemon.connect());
        ASSERT_TRUE(clients.back().ok());
    }
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(clients[i].send(R"({"command":"copy","text":"text )" + std::to_string(i) + "\"}\n"));
    for (auto& client : clients)
        EXPECT_EQ(client.read_line(), R"({"success":true})");
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("history_count":120)"), std::string::npos);
}

TEST_F(DaemonTest, ARequestFromAClientThatLeftAtOnceStillTakesEffect) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    {
        RawConnection early = daemon.connect();
        ASSERT_TRUE(early.send(R"({"command":"copy","text":"left early"})" "\n"));
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (reply(daemon, R"({"command":"paste"})").find("left early") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_NE(reply(daemon, R"({"command":"paste"})").find("left early"), std::string::npos);
    EXPECT_EQ(daemon.output().find("[error]"), std::string::npos) << daemon.output();
}

TEST_F(DaemonTest, ASubscriberThatNeverReadsIsDroppedAndStallsNothing) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    RawConnection stalled = daemon.connect();
    ASSERT_TRUE(stalled.send(R"({"command":"subscribe","events":["all"]})" "\n"));
    RawConnection reader = daemon.connect();
    ASSERT_TRUE(reader.send(R"({"command":"subscribe","events":["entry_pinned"]})" "\n"));
    EXPECT_EQ(reply(daemon, R"({"command":"copy","text":"x"})"), R"({"success":true})");

    constexpr int events = 20000;
    RawConnection producer = daemon.connect();
    std::thread sender([&] {
        const std::string pin = R"({"command":"pin","id":1})" "\n";
        std::string batch;
        for (int i = 0; i < events; ++i)
            batch += pin;
        producer.send(batch);
    });
    int answered = 0;
    while (answered < events && producer.read_line(60s) == R"({"success":true})")
        ++answered;
    sender.join();
    EXPECT_EQ(answered, events);
    // The reader saw pins; the stalled subscriber was dropped: after what
    // filled its buffer, its connection ends.
    EXPECT_EQ(reader.read_line(), R"({"event":"entry_pinned","id":1})");
    EXPECT_TRUE(stalled.wait_closed(60s));
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("success":true)"), std::string::npos);
}

TEST_F(DaemonTest, ZeroPollIntervalRuns) {
    DaemonProcess daemon({.config_toml = "[behavior]\npoll_interval_ms = 0\n"});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.errors();
    EXPECT_EQ(reply(daemon, R"({"command":"history"})"), R"({"success":true,"data":[]})");
}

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
    EXPECT_NE(daemon.output().find("Received shutdown request"), std::string::npos);
    EXPECT_NE(daemon.output().find("Daemon stopped"), std::string::npos);
}

} // namespace
} // namespace stashel::daemon
