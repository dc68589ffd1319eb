#pragma once
// The records and bounded channels through which the daemon's client tasks
// and its producers of events meet the main loop. Channels are made on the
// client pool's executor and shared by pointer, so a detached client task
// never reaches a channel that has gone with the loop.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/local/stream_protocol.hpp>

#include "ipc/protocol.hpp"
#include "ipc/records.hpp"

namespace stashel::daemon {

constexpr std::size_t event_capacity = 100;
constexpr std::size_t command_capacity = 100;
constexpr std::size_t subscription_capacity = 100;
constexpr std::size_t shutdown_capacity = 1;

// One reply travels back on a channel of capacity one.
using ReplyChannel = asio::experimental::concurrent_channel<void(asio::error_code, ipc::Response)>;

// Closes its reply channel when dropped unanswered, so the waiting client
// task sees the channel closed instead of waiting forever.
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            close();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { close(); }

    // Delivers the reply; false when the task no longer waits for it.
    bool send(ipc::Response response) {
        if (!channel_) return false;
        bool sent = channel_->try_send(asio::error_code{}, std::move(response));
        channel_.reset();
        return sent;
    }

private:
    void close() {
        if (channel_) channel_->close();
        channel_.reset();
    }
    std::shared_ptr<ReplyChannel> channel_;
};

struct CommandRequest {
    ipc::Command command;
    ReplySender response_tx;
};

struct SubscribeRequest {
    std::size_t client_id = 0;
    std::vector<std::string> events;
    // Empty only in a default-constructed request.
    std::optional<asio::local::stream_protocol::socket> writer;
};

// The shutdown channel carries a bare stop request; an empty payload keeps
// the channel's traits unambiguous.
struct StopRequest {};

using EventChannel = asio::experimental::concurrent_channel<void(asio::error_code, ipc::Event)>;
using CommandChannel = asio::experimental::concurrent_channel<void(asio::error_code, CommandRequest)>;
using SubscriptionChannel = asio::experimental::concurrent_channel<void(asio::error_code, SubscribeRequest)>;
using ShutdownChannel = asio::experimental::concurrent_channel<void(asio::error_code, StopRequest)>;

// The event side never waits: when 100 events are queued, or the loop is
// gone, the event is dropped.
class EventSender {
public:
    EventSender() = default;
    explicit EventSender(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
    // False when the event was dropped.
    bool send(ipc::Event event) const {
        return channel_ && channel_->try_send(asio::error_code{}, std::move(event));
    }

private:
    std::shared_ptr<EventChannel> channel_;
};

} // namespace stashel::daemon
