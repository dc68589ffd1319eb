/*
 * Runs the daemon's main loop on one single-threaded context. Each source coroutine waits for its
 * own input, stores it in its slot, then calls offer: this marks the source ready and waits.
 * passes picks one ready source per round, calls serve, then wakes that source so it can fetch its
 * next input. Because all of this shares context_, ready_, the slots and subscribers_ are touched
 * without locks. Client tasks go to workers_ and reach the loop only through the channels. A stop
 * sets stopping_, and stop_sources then cancels every wait.
 */
#include "daemon/main_loop.hpp"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "daemon/client_task.hpp"
#include "daemon/state.hpp"
#include "daemon/subscriber.hpp"
#include "ipc/framing.hpp"
#include "support/exception_text.hpp"
#include "support/files.hpp"
#include "support/use_tuple.hpp"

namespace stashel::daemon {

namespace {

using namespace std::chrono_literals;

using support::use_tuple;
// History is saved every 300 seconds.
constexpr auto save_period = std::chrono::seconds(300);
// The pause after a failed accept before the next one.
constexpr auto accept_retry_pause = 100ms;

// Completion handler for client tasks: a task's exception is only logged, whereas spawn rethrows
// failures of the loop's own coroutines.
void log_task_failure(std::exception_ptr failure) {
    if (failure)
        spdlog::error("Client task failed: {}", support::exception_text(failure));
}

// The event names as a bracketed list: ["all", "entry_pinned"].
std::string name_list(const std::vector<std::string>& names) {
    // For example, {"all"} gives ["all"], and no names give [].
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += debug_quote(names[i]);
    }
    return text + "]";
}

template <std::size_t count>
std::array<Wakeup, count> make_wakeups(asio::io_context& context) {
    return [&]<std::size_t... i>(std::index_sequence<i...>) {
        // The (void)i repeats the constructor once per index, so each Wakeup is built from the
        // loop's executor.
        return std::array<Wakeup, count>{((void)i, Wakeup(context.get_executor()))...};
    }(std::make_index_sequence<count>());
}

template <class Item>
Item take(std::optional<Item>& slot) {
    // Moves the item out and empties the slot, so the source's next item has room.
    Item item = std::move(*slot);
    slot.reset();
    return item;
}

} // namespace

// state, server and the signal sets are held by reference and must outlive the loop.
MainLoop::MainLoop(asio::io_context& context, asio::any_io_executor workers, DaemonState& state,
                   ipc::IpcServer& server, LoopChannels channels, LoopSignals signals,
                   std::chrono::milliseconds poll_period)
    : context_(context), workers_(std::move(workers)), state_(state), server_(server), channels_(std::move(channels)),
      signals_(signals), poll_period_(poll_period),
      // Both timers fire at once, then every period after their creation.
      poll_timer_(context, std::chrono::steady_clock::now()), save_timer_(context, std::chrono::steady_clock::now()),
      wake_(context.get_executor()), served_{make_wakeups<source_count>(context)} {}

void MainLoop::start() {
    spawn(tick_source(poll_tick, poll_timer_, poll_period_));
    spawn(accept_source());
    spawn(channel_source(command, *channels_.commands, command_slot_));
    spawn(channel_source(subscription, *channels_.subscriptions, subscription_slot_));
    spawn(channel_source(event, *channels_.events, event_slot_));
    spawn(tick_source(save_tick, save_timer_, save_period));
    spawn(channel_source(shutdown_request, *channels_.shutdown, stop_slot_));
    spawn(signal_source(sigterm, signals_.term));
    spawn(signal_source(sigint, signals_.interrupt));
    spawn(signal_source(sighup, signals_.hangup));
    spawn(passes());
}

void MainLoop::stop() {
    stopping_ = true;
    stop_sources();
}

void MainLoop::spawn(asio::awaitable<void> task) {
    // A coroutine's exception is rethrown from its completion handler, so it leaves the context's
    // run instead of being lost.
    asio::co_spawn(context_, std::move(task), [](std::exception_ptr failure) {
        if (failure)
            std::rethrow_exception(failure);
    });
}

asio::awaitable<bool> MainLoop::offer(Source source) {
    // The pass reads ready_ and resumes this source through served_; after a stop, stop_sources
    // also resumes it, and then the result is false.
    ready_[source] = true;
    wake_.notify();
    co_await served_[source].wait();
    co_return !stopping_;
}

asio::awaitable<void> MainLoop::tick_source(Source source, asio::steady_timer& timer,
                                            std::chrono::milliseconds period) {
    while (!stopping_) {
        // A cancel's error is ignored here: the stopping_ check that follows ends the loop.
        co_await timer.async_wait(use_tuple);
        if (stopping_)
            break;
        const bool go_on = co_await offer(source);
        if (!go_on)
            break;
        // Re-armed from the last expiry, not from now: ticks missed while
        // the loop was busy come back to back until it has caught up.
        timer.expires_at(timer.expiry() + period);
    }
}

asio::awaitable<void> MainLoop::accept_source() {
    while (!stopping_) {
        auto accepted = co_await server_.accept(workers_);
        if (stopping_)
            break;
        // Taken before accepted is moved into the slot.
        const bool failed = !accepted;
        accept_slot_.emplace(std::move(accepted));
        const bool go_on = co_await offer(connection);
        if (!go_on)
            break;
        // A failed accept (out of file descriptors, say) fails again at
        // once while the connection waits in the backlog: retried in a
        // tight loop it would take a whole CPU and flood the log.
        if (failed) {
            // The pause runs on this coroutine's executor, the loop's own context.
            asio::steady_timer pause(co_await asio::this_coro::executor, accept_retry_pause);
            co_await pause.async_wait(use_tuple);
        }
    }
}

template <class Channel, class Item>
asio::awaitable<void> MainLoop::channel_source(Source source, Channel& channel, std::optional<Item>& slot) {
    while (!stopping_) {
        auto [ec, item] = co_await channel.async_receive(use_tuple);
        // A cancelled or closed channel ends the source.
        if (ec || stopping_)
            break;
        slot.emplace(std::move(item));
        const bool go_on = co_await offer(source);
        if (!go_on)
            break;
    }
}

asio::awaitable<void> MainLoop::signal_source(Source source, asio::signal_set& signals) {
    while (!stopping_) {
        // The number is not used: the source already tells which signal arrived.
        auto [ec, number] = co_await signals.async_wait(use_tuple);
        if (ec || stopping_)
            break;
        const bool go_on = co_await offer(source);
        if (!go_on)
            break;
    }
}

asio::awaitable<void> MainLoop::passes() {
    // Seeded once, so each pass's starting point varies.
    std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> first(0, source_count - 1);
    while (!stopping_) {
        // With nothing ready, the pass sleeps until some offer wakes it.
        if (std::ranges::none_of(ready_, [](bool ready) { return ready; })) {
            co_await wake_.wait();
            continue;
        }
        // For example, with command (2) and sigint (8) ready and a start of 7, the scan visits 7,
        // then 8, and serves sigint first.
        const std::size_t start = first(random);
        for (std::size_t k = 0; k < source_count; ++k) {
            const auto source = static_cast<Source>((start + k) % source_count);
            if (!ready_[source])
                continue;
            // Only one source is served per round; its coroutine resumes afterwards and fetches
            // its next input.
            ready_[source] = false;
            serve(source);
            served_[source].notify();
            break;
        }
    }
    // Reached once a served stop has set stopping_, this releases every source still waiting.
    stop_sources();
}

void MainLoop::serve(Source source) {
    switch (source) {
    case poll_tick:
        // Poll and X11 errors are logged, and the loop goes on.
        if (auto polled = state_.poll_clipboard(); !polled)
            spdlog::error("Error polling clipboard: {}", polled.error().message());
        if (auto drained = state_.process_x11_events(); !drained)
            spdlog::error("Error processing X11 events: {}", drained.error().message());
        break;
    case connection:
        start_client(take(accept_slot_));
        break;
    case command: {
        CommandRequest request = take(command_slot_);
        // A reply to a task that has gone is dropped silently.
        request.response_tx.send(state_.dispatch(std::move(request.command)));
        break;
    }
    case subscription:
        add_subscriber(take(subscription_slot_));
        break;
    case event:
        broadcast(take(event_slot_));
        break;
    case save_tick:
        if (auto saved = state_.save_history(); !saved)
            spdlog::error("Error saving history: {}", saved.error().message());
        break;
    case shutdown_request:
        // The empty request is only discarded; stopping_ makes passes exit after this round.
        take(stop_slot_);
        spdlog::info("Received shutdown request");
        stopping_ = true;
        break;
    case sigterm:
        spdlog::info("Received SIGTERM, shutting down");
        stopping_ = true;
        break;
    case sigint:
        spdlog::info("Received SIGINT, shutting down");
        stopping_ = true;
        break;
    case sighup:
        spdlog::info("Received SIGHUP, reloading configuration");
        if (auto reloaded = state_.reload_config(); !reloaded)
            spdlog::error("Error reloading config: {}", reloaded.error().message());
        break;
    // Not a real source: it only counts them.
    case source_count:
        break;
    }
}

void MainLoop::start_client(std::expected<ipc::IpcClient, Error> accepted) {
    if (!accepted) {
        spdlog::error("Error accepting client: {}", accepted.error().message());
        return;
    }
    // Ids count up from 0, one per successful accept; failed accepts take no id.
    const std::size_t client_id = next_client_id_++;
    // The task shares the channels' pointers, so the channels live as long as it does.
    asio::co_spawn(workers_,
                   handle_client(std::move(*accepted), client_id, channels_.commands, channels_.subscriptions,
                                 channels_.shutdown),
                   log_task_failure);
}

void MainLoop::add_subscriber(SubscribeRequest request) {
    spdlog::debug("Client {} subscribed to: {}", request.client_id, name_list(request.events));
    // The writer is empty only in a default-constructed request.
    if (!request.writer)
        return;
    // The connection moves onto the loop's own context: from now on only
    // the loop's thread touches it.
    asio::error_code ec;
    // Until assign has succeeded, the descriptor is held by released, not by writer; the release
    // below then leaves writer its only owner.
    support::Descriptor released(request.writer->release(ec));
    ipc::Stream writer(context_);
    if (!ec)
        writer.assign(asio::local::stream_protocol(), released.get(), ec);
    if (ec) {
        spdlog::error("Error taking over subscriber {}: {}", request.client_id, ipc::io_error(ec).message());
        return;
    }
    released.release();
    auto subscriber = std::make_shared<Subscriber>(request.client_id, std::move(request.events), std::move(writer),
                                                   [this](const Subscriber& gone) { forget(gone); });
    auto& slot = subscribers_[request.client_id];
    // A subscriber already stored under the same id is closed and replaced.
    if (slot)
        slot->close();
    slot = subscriber;
    Subscriber::start(subscriber);
}

void MainLoop::forget(const Subscriber& gone) {
    auto found = subscribers_.find(gone.client_id());
    // Erases only the entry that is still this subscriber, so a replaced subscriber's callback
    // cannot remove its successor.
    if (found != subscribers_.end() && found->second.get() == &gone)
        subscribers_.erase(found);
}

void MainLoop::broadcast(const ipc::Event& event) {
    // The event is serialized and framed once; all subscribers share the same line.
    const auto line = std::make_shared<const std::string>(ipc::frame(event.serialize()));
    const std::string_view name = event.name();
    // Subscribers that do not want the event are kept; those whose push fails are closed and
    // erased.
    std::erase_if(subscribers_, [&](auto& entry) {
        Subscriber& subscriber = *entry.second;
        if (!subscriber.wants(name) || subscriber.push(line))
            return false;
        subscriber.close();
        return true;
    });
}

void MainLoop::stop_sources() {
    asio::error_code ignored;
    // Cancelling every wait lets each source coroutine end.
    poll_timer_.cancel();
    save_timer_.cancel();
    server_.cancel();
    signals_.term.cancel(ignored);
    signals_.interrupt.cancel(ignored);
    signals_.hangup.cancel(ignored);
    channels_.events->cancel();
    channels_.commands->cancel();
    channels_.subscriptions->cancel();
    channels_.shutdown->cancel();
    // Waking every served_ makes each pending offer return false.
    for (auto& served : served_)
        served.notify();
    // Wakes the pass so that it sees stopping_ and exits.
    wake_.notify();
    // Each remaining subscriber's writer is told to finish.
    for (auto& [client_id, subscriber] : subscribers_)
        subscriber->finish();
}

} // namespace stashel::daemon
