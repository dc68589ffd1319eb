#pragma once
// The task that serves one accepted connection on the worker pool, meeting
// the main loop only through the channels.
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>

#include "daemon/channels.hpp"
#include "ipc/server.hpp"

namespace stashel::daemon {

// Serves one connection until end of input, a read or reply-write error,
// quit or subscribe: one reply line per request line, in order. Every other
// command goes to the loop over `commands`; subscribe hands the connection
// to the loop over `subscriptions`; quit sends on `shutdown`.
asio::awaitable<void> handle_client(ipc::IpcClient client, std::size_t client_id,
                                    std::shared_ptr<CommandChannel> commands,
                                    std::shared_ptr<SubscriptionChannel> subscriptions,
                                    std::shared_ptr<ShutdownChannel> shutdown);

// The longest request line read: room for a 50 MiB image in Base64.
constexpr std::size_t max_request_line = 128 * 1024 * 1024;

} // namespace stashel::daemon
