#pragma once
// The reply lines that client tasks write, and their count across the worker
// threads: a stopping daemon lets the lines under way finish for a bounded
// time, and once writes are closed no line is begun, so a client sees either
// its whole line or the connection close, never a line cut off.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <asio/awaitable.hpp>

#include "ipc/protocol.hpp"
#include "ipc/server.hpp"

namespace stashel::daemon {

class ReplyWrites {
public:
    // Counts one more line under way; false once closed.
    bool begin();
    void end();
    void open();
    // Lets no line begin from now on and waits, up to bound, for those under way.
    void close_and_wait(std::chrono::milliseconds bound);

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t active_ = 0;
    bool closed_ = false;
};

// The process's one count, opened and closed by the worker pool.
ReplyWrites& reply_writes();

// Writes the reply as one line, counted while it is written; false when the
// write fails, takes nothing or writes are closed.
asio::awaitable<bool> write_reply(ipc::Stream& stream, const ipc::Response& response);

} // namespace stashel::daemon
