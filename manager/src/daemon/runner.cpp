#include "daemon/runner.hpp"

#include <algorithm>
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <spdlog/spdlog.h>

#include "daemon/channels.hpp"
#include "daemon/main_loop.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/state.hpp"
#include "daemon/worker_pool.hpp"
#include "ipc/server.hpp"
#include "support/exception_text.hpp"

namespace stashel::daemon {

namespace {

// Holds a channel for the loop; at release the waiting senders fail, queued
// items are dropped (a queued request's reply channel closes with it) and
// later sends fail at once.
template <class Channel>
class ChannelOwner {
public:
    ChannelOwner(const asio::any_io_executor& executor, std::size_t capacity)
        : channel(std::make_shared<Channel>(executor, capacity)) {}
    ~ChannelOwner() {
        channel->cancel();
        while (channel->try_receive([](asio::error_code, auto&&) {})) {
        }
        channel->close();
    }
    ChannelOwner(const ChannelOwner&) = delete;
    ChannelOwner& operator=(const ChannelOwner&) = delete;

    std::shared_ptr<Channel> channel;
};

std::optional<Error> add_signal(asio::signal_set& signals, int number) {
    asio::error_code ec;
    signals.add(number, ec);
    if (ec)
        return ipc::io_error(ec);
    return std::nullopt;
}

} // namespace

std::expected<void, Error> run_daemon(config::Config config) {
    spdlog::info("Starting stashel daemon");
    // Held until everything below has gone: a daemon started once it is let
    // go must find this one's pid file and socket removed, not remove its own.
    // The lock file goes last, removed while the lock is still held.
    auto instance = check_existing_instance();
    if (!instance)
        return std::unexpected(std::move(instance.error()));
    if (auto written = write_pid_file(); !written)
        return std::unexpected(std::move(written.error()));

    // Declared in the reverse of their release order: the pool outlives
    // every connection and channel; the channels go after the signal
    // streams, the signal streams after the state, the state after the
    // listener, the listener after the loop's timers and subscribers.
    WorkerPool workers;
    ChannelOwner<EventChannel> events(workers.executor(), event_capacity);
    ChannelOwner<CommandChannel> commands(workers.executor(), command_capacity);
    ChannelOwner<SubscriptionChannel> subscriptions(workers.executor(), subscription_capacity);
    ChannelOwner<ShutdownChannel> shutdown(workers.executor(), shutdown_capacity);

    asio::io_context context(1);
    asio::signal_set term(context);
    asio::signal_set interrupt(context);
    asio::signal_set hangup(context);
    for (auto [signals, number] : {std::pair{&term, SIGTERM}, {&interrupt, SIGINT}, {&hangup, SIGHUP}})
        if (auto failed = add_signal(*signals, number))
            return std::unexpected(std::move(*failed));

    // A period of 0 would make the poll timer spin; 1 ms is the shortest.
    const auto poll_period = std::chrono::milliseconds(std::max<std::uint64_t>(config.behavior.poll_interval_ms, 1));
    const auto socket_path = config.socket_path();
    auto state = DaemonState::make(std::move(config), EventSender(events.channel));
    if (!state)
        return std::unexpected(std::move(state.error()));
    auto server = ipc::IpcServer::make(context.get_executor(), socket_path);
    if (!server)
        return std::unexpected(std::move(server.error()));

    std::optional<Error> failure;
    std::expected<void, Error> saved;
    {
        MainLoop loop(context, workers.executor(), *state, *server,
                      LoopChannels{events.channel, commands.channel, subscriptions.channel, shutdown.channel},
                      LoopSignals{term, interrupt, hangup}, poll_period);
        loop.start();
        // An exception thrown in the loop leaves run(). The loop is then
        // stopped as a served stop would, and run on until it has ended, so
        // the history is still saved and the pid file and socket removed.
        for (;;) {
            try {
                context.run();
                break;
            } catch (...) {
                const std::string what = support::exception_text(std::current_exception());
                spdlog::error("Main loop failed: {}", what);
                if (!failure)
                    failure = Error::other("Main loop failed: " + what);
                loop.stop();
            }
        }

        saved = state->save_history();
        if (saved) {
            remove_pid_file();
            if (!failure)
                spdlog::info("Daemon stopped");
        } else if (failure) {
            spdlog::error("Error saving history: {}", saved.error().message());
        }
    }
    if (failure)
        return std::unexpected(std::move(*failure));
    return saved;
}

} // namespace stashel::daemon
