#pragma once
// A wake-up for one coroutine on a single-threaded context: a notify that
// comes before the wait is kept, so none is lost.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "support/use_tuple.hpp"

namespace stashel::daemon {

class Wakeup {
public:
    explicit Wakeup(const asio::any_io_executor& executor)
        : timer_(executor, asio::steady_timer::time_point::max()) {}

    asio::awaitable<void> wait() {
        while (!pending_) {
            timer_.expires_at(asio::steady_timer::time_point::max());
            co_await timer_.async_wait(support::use_tuple);
        }
        pending_ = false;
    }

    void notify() {
        pending_ = true;
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    bool pending_ = false;
};

} // namespace stashel::daemon
