/*
 * Drives handle_client over one end of a Unix socket pair while the test holds the other end,
 * standing in for the daemon's main loop through its command, subscription and shutdown channels.
 * SetUp spawns the task with client id 7. Its completion handler sets task_ended and cancels the
 * command channel, so the loop started by answer_commands stops too and run_for can return once no
 * work remains. Tests write requests to peer, run the context, then read back without blocking
 * whatever the task wrote.
 */
#include "daemon/client_task.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log_capture.hpp"

namespace stashel::daemon {
namespace {

using namespace std::chrono_literals;

// handle_client against a stand-in for the main loop: one connection end is
// served by the task, the test holds the other.
class ClientTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        // SOCK_CLOEXEC keeps both ends out of child processes; after assign the stream owns
        // fds[0], while the test owns fds[1] and closes it in TearDown.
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
                    // A cancelled or closed channel ends this loop, which is what lets run_for
                    // finish early.
                    if (ec)
                        co_return;
                    // The reply carries the command's debug text, so a history request with limit
                    // 3 comes back with the error "History { limit: 3 }".
                    forwarded.push_back(request.command.debug());
                    request.response_tx.send(ipc::Response::failure(request.command.debug()));
                }
            },
            asio::detached);
    }

    // MSG_NOSIGNAL makes writing to a closed connection return an error instead of raising
    // SIGPIPE; a short send fails the test.
    void send(std::string_view bytes) { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

    // Runs the task until it ends (or the deadline), then collects what it wrote.
    std::string run_to_end() {
        // Half-closing the write side gives the task end of file after the last request, so it
        // ends by itself; 20 s is only an upper bound.
        shutdown_send_side();
        context.run_for(20s);
        return drain();
    }
    void shutdown_send_side() { ::shutdown(peer, SHUT_WR); }
    // Reads only what is already queued: poll with a zero timeout stops at the first empty moment,
    // so this never blocks, and "" means nothing was written.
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

// The spaces and the \r\n around the second line are trimmed. The empty third line is still parsed
// and answered as invalid, and the last line, which has no newline, is answered when the stream
// ends.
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

// Quit is answered directly and a stop request is queued on the shutdown channel; the status line
// after it is never forwarded.
TEST_F(ClientTaskTest, QuitIsAnsweredThenStopsTheLoopAndNothingAfterItIsRead) {
    answer_commands();
    send("{\"command\":\"quit\"}\n{\"command\":\"status\"}\n");
    std::string out = run_to_end();
    EXPECT_EQ(out, "{\"success\":true}\n");
    EXPECT_TRUE(shutdown->try_receive([](asio::error_code, StopRequest) {}));
    EXPECT_TRUE(forwarded.empty());
}

// No answer_commands here: the test takes the request from the subscription channel itself, checks
// that nothing was written back, then writes through the handed writer to show it reaches the same
// connection.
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

// The bad byte ends the connection before any reply, and the status line after it is never read.
TEST_F(ClientTaskTest, InvalidUtf8EndsTheConnection) {
    answer_commands();
    send("{\"command\":\"copy\",\"text\":\"\xff\"}\n{\"command\":\"status\"}\n");
    context.run_for(20s);
    EXPECT_TRUE(task_ended);
    EXPECT_EQ(drain(), "");
    EXPECT_TRUE(forwarded.empty());
    EXPECT_TRUE(log.has("error Error reading from client 7: stream did not contain valid UTF-8"));
}

// Sends 1 MiB chunks until just past max_request_line; once the task refuses and closes, a send
// can fail, which ends the writer loop.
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

// The request goes out of scope unanswered when the coroutine returns, so the task's wait for a
// reply fails.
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

// The channel is closed before anything is sent, so forwarding the first command fails and the
// task ends.
TEST_F(ClientTaskTest, AClosedCommandChannelEndsTheTask) {
    commands->close();
    send("{\"command\":\"status\"}\n");
    context.run_for(20s);
    EXPECT_TRUE(task_ended);
    EXPECT_TRUE(log.has("error Failed to send command to daemon"));
}

} // namespace
} // namespace stashel::daemon
