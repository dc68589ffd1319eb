#pragma once
// One subscribed connection on the loop's thread: the event names it asked
// for, its own bounded queue of event lines and its own writer. The loop only
// queues lines and never waits on the socket. A subscriber whose queue is
// full, whose writer has made no progress for subscriber_stall_bound, whose
// write fails or whose peer has closed is closed alone, its descriptor freed
// at once.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>

#include "daemon/wakeup.hpp"
#include "ipc/server.hpp"

namespace stashel::daemon {

constexpr std::size_t subscriber_queue_capacity = 1024;
constexpr std::chrono::milliseconds subscriber_stall_bound{1000};

class Subscriber {
public:
    // One event line, shared by every subscriber it is queued for.
    using Line = std::shared_ptr<const std::string>;
    // Told when the subscriber closed by itself (a failed or stalled write,
    // or its peer's hang-up); never when the loop closes it.
    using GoneHandler = std::function<void(const Subscriber&)>;

    // The stream must belong to the loop's single-threaded context.
    Subscriber(std::size_t client_id, std::vector<std::string> events, ipc::Stream stream, GoneHandler on_gone);
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Starts, on the stream's context, the writer of queued lines and the
    // watch for the peer's hang-up. Each ends once the subscriber is closed
    // or, after finish(), done. An exception in either closes this
    // subscriber alone (logged at ERROR "Subscriber {id} failed: ..."), as a
    // failed write does, which ends the other.
    static void start(const std::shared_ptr<Subscriber>& self);

    std::size_t client_id() const { return client_id_; }
    // Whether its list holds "all" or exactly this event name.
    bool wants(std::string_view event) const;
    // Queues the line without waiting; false when the queue is full.
    bool push(Line line);
    // Closes the connection at once; queued lines are dropped.
    void close();
    // Writes what is queued, for no longer than the stall bound from now,
    // and stops watching at once; the connection stays open until the
    // subscriber goes.
    void finish();

private:
    static asio::awaitable<void> write_lines(std::shared_ptr<Subscriber> self);
    static asio::awaitable<void> watch_hang_up(std::shared_ptr<Subscriber> self);
    bool open() const { return stream_.is_open(); }
    // Closes it and tells the loop.
    void drop();
    // The whole line, each part of it within the stall bound.
    asio::awaitable<bool> write_line(const std::string& line);
    enum class Peer { reading_and_sending, only_reading, gone };
    // What the peer's end of the connection does now; input it sent is let go.
    Peer peer();

    std::size_t client_id_;
    std::vector<std::string> events_;
    ipc::Stream stream_;
    GoneHandler on_gone_;
    // The front line stays queued while it is written.
    std::deque<Line> queue_;
    Wakeup queued_;
    asio::steady_timer stall_timer_;
    // Paces the look for a full close once the peer has stopped sending.
    asio::steady_timer watch_timer_;
    // Ends the watch's wait on the socket alone, leaving a write under way.
    asio::cancellation_signal watch_stop_;
    bool finishing_ = false;
    std::chrono::steady_clock::time_point finish_by_ = std::chrono::steady_clock::time_point::max();
};

} // namespace stashel::daemon
