#include "daemon/subscriber.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <poll.h>
#include <sys/socket.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "daemon/direct_write.hpp"
#include "support/exception_text.hpp"
#include "support/use_tuple.hpp"

namespace stashel::daemon {

namespace {

using asio::experimental::awaitable_operators::operator||;

using support::use_tuple;

} // namespace

Subscriber::Subscriber(std::size_t client_id, std::vector<std::string> events, ipc::Stream stream,
                       GoneHandler on_gone)
    : client_id_(client_id), events_(std::move(events)), stream_(std::move(stream)), on_gone_(std::move(on_gone)),
      queued_(stream_.get_executor()), stall_timer_(stream_.get_executor()),
      watch_timer_(stream_.get_executor()) {
    // Lines are first written directly (write_line); failing to switch only
    // leaves every write to the context.
    asio::error_code ignored;
    stream_.non_blocking(true, ignored);
}

void Subscriber::start(const std::shared_ptr<Subscriber>& self) {
    auto on_end = [self](std::exception_ptr failure) {
        if (!failure)
            return;
        // Its descriptor is freed first: logging can fail too.
        self->drop();
        spdlog::error("Subscriber {} failed: {}", self->client_id_, support::exception_text(failure));
    };
    asio::co_spawn(self->stream_.get_executor(), write_lines(self), on_end);
    asio::co_spawn(self->stream_.get_executor(), watch_hang_up(self), on_end);
}

bool Subscriber::wants(std::string_view event) const {
    return std::ranges::any_of(events_, [&](const std::string& name) { return name == "all" || name == event; });
}

bool Subscriber::push(Line line) {
    if (queue_.size() >= subscriber_queue_capacity)
        return false;
    queue_.push_back(std::move(line));
    queued_.notify();
    return true;
}

void Subscriber::close() {
    asio::error_code ignored;
    stream_.close(ignored);
    queue_.clear();
    stall_timer_.cancel();
    watch_timer_.cancel();
    queued_.notify();
}

void Subscriber::finish() {
    finishing_ = true;
    // A subscriber that reads slowly cannot hold up the stop for longer.
    finish_by_ = std::chrono::steady_clock::now() + subscriber_stall_bound;
    queued_.notify();
    // The watch ends here, not by the writer: a writer that has failed
    // would leave it waiting until the peer sends or closes.
    watch_stop_.emit(asio::cancellation_type::terminal);
    watch_timer_.cancel();
}

void Subscriber::drop() {
    if (!open())
        return;
    close();
    if (GoneHandler handler = std::exchange(on_gone_, nullptr))
        handler(*this);
}

asio::awaitable<void> Subscriber::write_lines(std::shared_ptr<Subscriber> self) {
    Subscriber& subscriber = *self;
    while (subscriber.open()) {
        if (subscriber.queue_.empty()) {
            // The connection closes when the loop lets go.
            if (subscriber.finishing_)
                co_return;
            co_await subscriber.queued_.wait();
            continue;
        }
        const Line line = subscriber.queue_.front();
        const bool written = co_await subscriber.write_line(*line);
        if (!subscriber.open())
            co_return;
        if (!written) {
            subscriber.drop();
            co_return;
        }
        subscriber.queue_.pop_front();
    }
}

asio::awaitable<bool> Subscriber::write_line(const std::string& line) {
    const std::optional<std::size_t> at_once = write_at_once(stream_, line);
    if (!at_once)
        co_return false;
    std::size_t done = *at_once;
    while (done < line.size()) {
        stall_timer_.expires_at(std::min(std::chrono::steady_clock::now() + subscriber_stall_bound, finish_by_));
        const auto rest = asio::buffer(line.data() + done, line.size() - done);
        auto outcome = co_await (stream_.async_write_some(rest, use_tuple) || stall_timer_.async_wait(use_tuple));
        if (outcome.index() != 0)
            co_return false;
        auto [ec, written] = std::get<0>(outcome);
        if (ec || written == 0)
            co_return false;
        done += written;
    }
    co_return true;
}

asio::awaitable<void> Subscriber::watch_hang_up(std::shared_ptr<Subscriber> self) {
    Subscriber& subscriber = *self;
    while (subscriber.open() && !subscriber.finishing_) {
        const Peer peer = subscriber.peer();
        if (peer == Peer::gone) {
            subscriber.drop();
            co_return;
        }
        if (peer == Peer::only_reading) {
            // Its end of input stays readable for good, so waiting to read
            // would return at once, again and again: its full close is
            // looked for once per stall bound instead.
            subscriber.watch_timer_.expires_after(subscriber_stall_bound);
            co_await subscriber.watch_timer_.async_wait(use_tuple);
            continue;
        }
        // The state was read just now on this thread, so the next change
        // wakes this wait: nothing between the two can be missed.
        auto [ec] = co_await subscriber.stream_.async_wait(
            ipc::Stream::wait_read, asio::bind_cancellation_slot(subscriber.watch_stop_.slot(), use_tuple));
        if (ec)
            co_return;
    }
}

Subscriber::Peer Subscriber::peer() {
    pollfd state{stream_.native_handle(), POLLIN, 0};
    if (::poll(&state, 1, 0) != 1)
        return Peer::reading_and_sending;
    // A peer that only shut down its sending side still reads events: that
    // is no hang-up, only the full close is.
    if (state.revents & (POLLHUP | POLLERR | POLLNVAL))
        return Peer::gone;
    // Nothing sent after subscribe is read as a request; letting it go
    // keeps the socket from staying readable. Nothing to read is the end of
    // the peer's sending.
    char ignored[4096];
    if (::recv(stream_.native_handle(), ignored, sizeof ignored, MSG_DONTWAIT) == 0)
        return Peer::only_reading;
    return Peer::reading_and_sending;
}

} // namespace stashel::daemon
