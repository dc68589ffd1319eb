#pragma once
// The daemon's main loop: the ten sources (poll tick, new connection,
// command, subscription, event, save tick, shutdown request, SIGTERM, SIGINT,
// SIGHUP) served one per pass on a single-threaded context, and the
// subscribers that events are queued for.
#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include "daemon/channels.hpp"
#include "daemon/wakeup.hpp"
#include "error.hpp"
#include "ipc/records.hpp"
#include "ipc/server.hpp"

namespace stashel::daemon {

class DaemonState;
class Subscriber;

struct LoopChannels {
    std::shared_ptr<EventChannel> events;
    std::shared_ptr<CommandChannel> commands;
    std::shared_ptr<SubscriptionChannel> subscriptions;
    std::shared_ptr<ShutdownChannel> shutdown;
};

struct LoopSignals {
    asio::signal_set& term;
    asio::signal_set& interrupt;
    asio::signal_set& hangup;
};

// Each source has its own coroutine that takes one item (or tick, or signal)
// and holds it until a pass has served it, so nothing taken is lost; each
// pass starts its scan of the ready sources at a random one, so none can
// starve the others. Client tasks run on `workers`; subscribers' writers on
// the loop's own context.
class MainLoop {
public:
    MainLoop(asio::io_context& context, asio::any_io_executor workers, DaemonState& state, ipc::IpcServer& server,
             LoopChannels channels, LoopSignals signals, std::chrono::milliseconds poll_period);
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Starts every source and the pass; they end once a stop is served.
    void start();
    // Ends every source, the pass and the subscribers' writers, as a served
    // stop does; for a loop that failed.
    void stop();

private:
    enum Source : std::size_t {
        poll_tick,
        connection,
        command,
        subscription,
        event,
        save_tick,
        shutdown_request,
        sigterm,
        sigint,
        sighup,
        source_count,
    };

    void spawn(asio::awaitable<void> task);
    // Marks the source ready and waits until the pass has served it; false
    // once the loop is stopping.
    asio::awaitable<bool> offer(Source source);
    asio::awaitable<void> tick_source(Source source, asio::steady_timer& timer, std::chrono::milliseconds period);
    asio::awaitable<void> accept_source();
    template <class Channel, class Item>
    asio::awaitable<void> channel_source(Source source, Channel& channel, std::optional<Item>& slot);
    asio::awaitable<void> signal_source(Source source, asio::signal_set& signals);
    asio::awaitable<void> passes();
    void serve(Source source);

    void start_client(std::expected<ipc::IpcClient, Error> accepted);
    void add_subscriber(SubscribeRequest request);
    void forget(const Subscriber& gone);
    // Queues the line for every subscriber that wants it, without waiting;
    // one whose queue is full is closed.
    void broadcast(const ipc::Event& event);
    // Wakes every source so its coroutine ends; waiting client-task sends
    // into the channels fail.
    void stop_sources();

    asio::io_context& context_;
    asio::any_io_executor workers_;
    DaemonState& state_;
    ipc::IpcServer& server_;
    LoopChannels channels_;
    LoopSignals signals_;
    std::chrono::milliseconds poll_period_;

    std::unordered_map<std::size_t, std::shared_ptr<Subscriber>> subscribers_;
    std::size_t next_client_id_ = 0;
    asio::steady_timer poll_timer_;
    asio::steady_timer save_timer_;

    std::array<bool, source_count> ready_{};
    Wakeup wake_;
    std::array<Wakeup, source_count> served_;
    bool stopping_ = false;
    std::optional<std::expected<ipc::IpcClient, Error>> accept_slot_;
    std::optional<CommandRequest> command_slot_;
    std::optional<SubscribeRequest> subscription_slot_;
    std::optional<ipc::Event> event_slot_;
    std::optional<StopRequest> stop_slot_;
};

} // namespace stashel::daemon
