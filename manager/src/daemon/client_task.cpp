#include "daemon/client_task.hpp"

#include <string>
#include <utility>
#include <variant>

#include <asio/read_until.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "daemon/reply_writes.hpp"
#include "ipc/framing.hpp"
#include "support/unicode.hpp"
#include "support/use_tuple.hpp"

namespace stashel::daemon {

namespace {

using support::use_tuple;

} // namespace

asio::awaitable<void> handle_client(ipc::IpcClient client, std::size_t client_id,
                                    std::shared_ptr<CommandChannel> commands,
                                    std::shared_ptr<SubscriptionChannel> subscriptions,
                                    std::shared_ptr<ShutdownChannel> shutdown) {
    ipc::Stream stream = std::move(client).into_stream();
    // Replies are first written directly (write_reply); failing to switch
    // only leaves every write to the pool.
    asio::error_code mode_ec;
    stream.non_blocking(true, mode_ec);
    // Bytes read but not yet taken as a line.
    std::string pending;
    // Asio 1.22 does not complete a read started after one that met end of
    // input (it waits for a readiness edge that never comes), so end of
    // input is remembered instead of read twice.
    bool input_ended = false;
    for (;;) {
        if (input_ended) {
            spdlog::debug("Client {} disconnected", client_id);
            co_return;
        }
        auto [ec, length] = co_await asio::async_read_until(
            stream, asio::dynamic_buffer(pending, max_request_line), '\n', use_tuple);
        std::string line;
        if (!ec) {
            if (length == pending.size()) {
                line.swap(pending);
            } else {
                line.assign(pending, 0, length);
                pending.erase(0, length);
            }
        } else if (ec == asio::error::eof || ec == asio::error::connection_reset) {
            // A reset is how the kernel reports a client that closed with our
            // last reply unread: it left, like end of input.
            if (pending.empty()) {
                spdlog::debug("Client {} disconnected", client_id);
                co_return;
            }
            // The last request may end without a newline.
            line.swap(pending);
            input_ended = true;
        } else if (ec == asio::error::not_found) {
            // The line is cut off here: what follows cannot be told apart
            // from a new request, so the connection ends after the reply.
            const std::string message =
                "request line is longer than " + std::to_string(max_request_line) + " bytes";
            spdlog::warn("Invalid command from client {}: {}", client_id, message);
            const auto reply = ipc::Response::failure("Invalid command: " + message);
            co_await write_reply(stream, reply);
            co_return;
        } else {
            spdlog::error("Error reading from client {}: {}", client_id, ipc::io_error(ec).cause()->message);
            co_return;
        }
        if (!support::is_valid_utf8(line)) {
            spdlog::error("Error reading from client {}: stream did not contain valid UTF-8", client_id);
            co_return;
        }

        auto parsed = ipc::Command::deserialize(ipc::line_content(line));
        if (!parsed) {
            const std::string message = parsed.error().text();
            spdlog::warn("Invalid command from client {}: {}", client_id, message);
            const auto reply = ipc::Response::failure("Invalid command: " + message);
            co_await write_reply(stream, reply);
            continue;
        }
        ipc::Command& command = *parsed;
        spdlog::debug("Client {} sent: {}", client_id, command.debug());

        if (std::holds_alternative<ipc::Command::Quit>(command.value)) {
            const auto reply = ipc::Response::ok();
            co_await write_reply(stream, reply);
            // Fails only when the loop has gone, which is what quit asks for.
            co_await shutdown->async_send(asio::error_code{}, StopRequest{}, use_tuple);
            co_return;
        }
        if (auto* subscribe = std::get_if<ipc::Command::Subscribe>(&command.value)) {
            SubscribeRequest request{
                .client_id = client_id, .events = std::move(subscribe->events), .writer = std::move(stream)};
            co_await subscriptions->async_send(asio::error_code{}, std::move(request), use_tuple);
            co_return;
        }

        // Named rather than temporary: g++ 12 destroys temporaries among a
        // co_await's operands too early, which closed the reply channel
        // before the loop had answered.
        auto executor = co_await asio::this_coro::executor;
        auto reply = std::make_shared<ReplyChannel>(executor, 1);
        CommandRequest request{.command = std::move(command), .response_tx = ReplySender(reply)};
        // With room in the channel the request goes in at once; a send that
        // waits completes through the pool and wakes another thread. A
        // failed try_send leaves the request untouched.
        asio::error_code send_ec;
        if (!commands->try_send(asio::error_code{}, std::move(request))) {
            auto [waited_ec] = co_await commands->async_send(asio::error_code{}, std::move(request), use_tuple);
            send_ec = waited_ec;
        }
        if (send_ec) {
            spdlog::error("Failed to send command to daemon");
            co_return;
        }
        auto [receive_ec, response] = co_await reply->async_receive(use_tuple);
        if (receive_ec) {
            spdlog::error("Failed to receive response from daemon");
            co_return;
        }
        const bool written = co_await write_reply(stream, response);
        if (!written)
            co_return;
    }
}

} // namespace stashel::daemon
