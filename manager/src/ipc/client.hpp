#pragma once

// The client side of one exchange with the daemon: one connection, one
// request line, one reply line. Nothing is kept between calls.

#include <chrono>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "error.hpp"
#include "ipc/protocol.hpp"

namespace stashel::ipc {

// Connects to the socket at `socket_path`, sends `command` as one line and
// reads the first reply line; whatever follows it is never read. Fails with
// DaemonNotRunning when no connection can be made or the listener belongs to
// another user (nothing is sent then), Io when writing or reading fails or
// the reply is not UTF-8, Json when the reply is not exactly one Response.
// No time-out: a daemon that never answers keeps the call waiting.
asio::awaitable<std::expected<Response, Error>> send_command(std::filesystem::path socket_path, Command command);

// send_command on a single-threaded io_context made for this call and
// dropped after it; blocks the calling thread until the exchange ends.
std::expected<Response, Error> send_command_blocking(const std::filesystem::path& socket_path,
                                                     const Command& command);

// One send_command on a single-threaded io_context of its own, which runs
// only while the calling thread waits in wait_for, so the caller can act
// between waits on an answer that is slow to come. Dropping it before the
// exchange has ended abandons the exchange and closes its connection.
class BlockingExchange {
public:
    BlockingExchange(const std::filesystem::path& socket_path, const Command& command);
    BlockingExchange(const BlockingExchange&) = delete;
    BlockingExchange& operator=(const BlockingExchange&) = delete;

    // Runs the exchange until it ends or `limit` has passed; true once it has ended.
    bool wait_for(std::chrono::steady_clock::duration limit);
    // Runs the exchange to its end.
    void wait();
    // The outcome of an ended exchange (an exception it threw is rethrown).
    std::expected<Response, Error> take();

private:
    std::optional<std::expected<Response, Error>> outcome_{};
    std::exception_ptr exception_{};
    asio::io_context context_{1};
};

} // namespace stashel::ipc
