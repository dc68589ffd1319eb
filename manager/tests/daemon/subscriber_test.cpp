#include "daemon/subscriber.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log_capture.hpp"

// The one fault a subscriber's writer or watch can meet as an exception is a
// failed allocation. Asio takes the memory of its operations and coroutine
// frames from aligned_alloc: here the next one of those fails on demand.
namespace {
std::atomic<bool> fail_next_allocation{false};
} // namespace

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    if (fail_next_allocation.exchange(false))
        return nullptr;
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

namespace stashel::daemon {
namespace {

using namespace std::chrono_literals;

// A subscriber on a context of its own, the test holding its peer's end.
struct Connection {
    explicit Connection(asio::io_context& context, std::size_t client_id, Subscriber::GoneHandler on_gone) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        ipc::Stream stream(context);
        stream.assign(asio::local::stream_protocol(), fds[0]);
        subscriber = std::make_shared<Subscriber>(client_id, std::vector<std::string>{"all"}, std::move(stream),
                                                  std::move(on_gone));
    }
    ~Connection() {
        if (peer >= 0)
            close(peer);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // What the peer can read now, without waiting.
    std::string received() const {
        std::string text;
        char chunk[65536];
        for (ssize_t n; (n = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

    std::shared_ptr<Subscriber> subscriber;
    int peer = -1;
};

Subscriber::Line line(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// The writer fails with its connection still open, while the watch waits for
// the peer: the failure closes that subscriber alone, its watch ends with it,
// another subscriber goes on, and the stop that follows ends at once.
TEST(SubscriberTest, AFailureInTheWriterClosesThatSubscriberAloneAndEndsItsWatch) {
    testing::LogCapture log;
    asio::io_context context(1);
    int gone = 0;
    Connection failing(context, 7, [&](const Subscriber&) { ++gone; });
    Connection other(context, 8, [](const Subscriber&) {});
    Subscriber::start(failing.subscriber);
    Subscriber::start(other.subscriber);
    context.poll();

    // More than the socket takes at once: the rest of the line needs a wait,
    // and setting it up allocates.
    ASSERT_TRUE(failing.subscriber->push(line(std::string(4 << 20, 'x') + "\n")));
    fail_next_allocation = true;
    context.run_for(200ms);
    ASSERT_FALSE(fail_next_allocation) << "the writer allocated nothing";
    ASSERT_NE(log.text().find("error Subscriber 7 failed: std::bad_alloc"), std::string::npos) << log.text();
    EXPECT_EQ(gone, 1);

    ASSERT_TRUE(other.subscriber->push(line("{\"event\":\"entry_pinned\",\"id\":1}\n")));
    context.run_for(100ms);
    EXPECT_EQ(other.received(), "{\"event\":\"entry_pinned\",\"id\":1}\n");
    // The failed one's connection is closed: its peer reads to end of input.
    failing.received();
    char byte;
    EXPECT_EQ(recv(failing.peer, &byte, 1, MSG_DONTWAIT), 0);

    // The stop: every remaining coroutine ends, none waits for a peer.
    failing.subscriber->finish();
    other.subscriber->finish();
    context.run_for(3s);
    EXPECT_TRUE(context.stopped()) << "a subscriber's coroutine still waits";
}

// finish() ends the watch by itself, whatever the writer does: here the
// writer is in the middle of a line that the peer does not read.
TEST(SubscriberTest, FinishEndsTheWatchAndTheWriterWithinTheStallBound) {
    asio::io_context context(1);
    Connection stalled(context, 9, [](const Subscriber&) {});
    Subscriber::start(stalled.subscriber);
    ASSERT_TRUE(stalled.subscriber->push(line(std::string(4 << 20, 'y') + "\n")));
    context.run_for(50ms);
    stalled.subscriber->finish();
    const auto started = std::chrono::steady_clock::now();
    context.run_for(5s);
    EXPECT_TRUE(context.stopped());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

} // namespace
} // namespace stashel::daemon
