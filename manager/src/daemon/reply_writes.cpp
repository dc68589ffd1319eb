#include "daemon/reply_writes.hpp"

#include <optional>
#include <string>

#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "daemon/direct_write.hpp"
#include "ipc/framing.hpp"
#include "support/use_tuple.hpp"

namespace stashel::daemon {

namespace {

using support::use_tuple;

// Counts the line as being written while it lives; also when the task is
// dropped in the middle of the write.
struct ReplyWrite {
    bool begun = reply_writes().begin();
    ~ReplyWrite() {
        if (begun)
            reply_writes().end();
    }
};

} // namespace

bool ReplyWrites::begin() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    ++active_;
    return true;
}

void ReplyWrites::end() {
    std::lock_guard lock(mutex_);
    --active_;
    done_.notify_all();
}

void ReplyWrites::open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
}

void ReplyWrites::close_and_wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    done_.wait_for(lock, bound, [this] { return active_ == 0; });
}

ReplyWrites& reply_writes() {
    static ReplyWrites writes;
    return writes;
}

// A reply written at once needs no completion handed through the worker
// pool, which wakes another thread.
asio::awaitable<bool> write_reply(ipc::Stream& stream, const ipc::Response& response) {
    const std::string line = ipc::frame(response.serialize());
    const ReplyWrite write;
    if (!write.begun)
        co_return false;
    const std::optional<std::size_t> at_once = write_at_once(stream, line);
    if (!at_once)
        co_return false;
    const std::size_t done = *at_once;
    if (done == line.size())
        co_return true;
    const auto rest_buffer = asio::buffer(line.data() + done, line.size() - done);
    auto [rest_ec, rest] = co_await asio::async_write(stream, rest_buffer, use_tuple);
    co_return !rest_ec && done + rest == line.size();
}

} // namespace stashel::daemon
