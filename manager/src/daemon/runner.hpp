#pragma once
// The daemon role of the program: keeps the single instance, builds the
// channels, the state and the socket listener, and serves them from one loop
// on the calling thread until quit, SIGTERM or SIGINT; then saves the history
// and removes the pid file. Client connections run on a worker pool of its own.
#include <cstddef>
#include <expected>
#include <memory>

#include <asio/awaitable.hpp>

#include "config/types.hpp"
#include "daemon/channels.hpp"
#include "error.hpp"
#include "ipc/server.hpp"

namespace stashel::daemon {

// Success after an orderly stop; otherwise the start-up error or the error
// of the final save.
std::expected<void, Error> run_daemon(config::Config config);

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
