#pragma once
// A write of what a socket takes at once. Most lines fit the socket's
// buffer: written at once, they need no wait, no timer and no completion
// handed through a context.
#include <cstddef>
#include <optional>
#include <string_view>

#include <asio/buffer.hpp>

#include "ipc/server.hpp"

namespace stashel::daemon {

// The bytes written, 0 when the socket would block or is not in
// non-blocking mode (a direct write could then block the thread); nothing
// when the write failed.
inline std::optional<std::size_t> write_at_once(ipc::Stream& stream, std::string_view bytes) {
    if (!stream.non_blocking())
        return 0;
    asio::error_code ec;
    const std::size_t done = stream.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
        return std::nullopt;
    return done;
}

} // namespace stashel::daemon
