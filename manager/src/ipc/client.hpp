#pragma once

// The client side of one exchange with the daemon: one connection, one
// request line, one reply line. Nothing is kept between calls.

#include <expected>
#include <filesystem>

#include <asio/awaitable.hpp>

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

} // namespace stashel::ipc
