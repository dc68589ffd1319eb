/*
 * Carries out one request and reply with the daemon over a local stream socket. connect checks the
 * path and the listener's user, send_command writes the serialized command and a line feed, and
 * read_line gathers the first reply line for Response::deserialize. BlockingExchange spawns
 * send_command on its own io_context and records the outcome or exception in its completion
 * handler. wait_for and wait drive that context, and take reads what the handler stored.
 * send_command_blocking is simply construct, wait, then take.
 */
#include "ipc/client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ipc/framing.hpp"
#include "ipc/io_error.hpp"
#include "support/json_reader.hpp"
#include "support/unicode.hpp"
#include "support/use_tuple.hpp"

namespace stashel::ipc {

namespace {

using asio::local::stream_protocol;
using support::use_tuple;
// Each read asks for this many bytes past what is already held, so a longer reply grows the line
// by one chunk per read.
constexpr std::size_t read_chunk = 8192;

// With XDG_RUNTIME_DIR unset the socket lies in /tmp, where another user
// could listen first and collect every text sent with copy.
bool listener_is_ours(stream_protocol::socket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the credentials of the peer process as they were when the connection was
    // made. A failed query counts as not ours, which the caller reports like an absent daemon.
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    // Only a listener run under the caller's effective user passes.
    return peer.uid == ::geteuid();
}

// Gives true only for a connection to a listener of the same user. Every failure, including an
// unusable path, gives false rather than an error.
asio::awaitable<bool> connect(stream_protocol::socket& socket, const std::filesystem::path& socket_path) {
    // A NUL would cut the path short, and a leading one names an abstract socket.
    if (socket_path.native().find('\0') != std::string::npos)
        co_return false;
    stream_protocol::endpoint endpoint;
    try {
        endpoint = stream_protocol::endpoint(socket_path.native());
    } catch (const std::exception&) {
        co_return false;  // longer than a socket address holds
    }
    // The error comes back in the result instead of being thrown, so a refused connection or
    // missing socket file only yields false.
    auto [error] = co_await socket.async_connect(endpoint, use_tuple);
    co_return !error && listener_is_ours(socket);
}

// The bytes up to and including the first line feed, or to the end of the
// stream when none comes.
asio::awaitable<std::expected<std::string, Error>> read_line(stream_protocol::socket& socket) {
    std::string line;
    // Marks how far the line has already been searched for a line feed, so each pass scans only
    // the bytes just read.
    std::size_t searched = 0;
    for (;;) {
        // Grows the string by one chunk and reads into the fresh tail. The next resize cuts it
        // back to the bytes actually received.
        line.resize(searched + read_chunk);
        auto [error, n] = co_await socket.async_read_some(asio::buffer(line.data() + searched, read_chunk), use_tuple);
        line.resize(searched + n);
        if (auto end = line.find('\n', searched); end != std::string::npos) {
            // Anything after the first line feed is dropped. For example, a read of "ab\ncd" keeps
            // "ab\n".
            line.resize(end + 1);
            break;
        }
        searched = line.size();
        // The bytes read are searched before the error is looked at, so data that arrives with end
        // of stream is kept as the reply, even when it is empty.
        if (error == asio::error::eof)
            break;
        // Any other error discards the partial line.
        if (error)
            co_return std::unexpected(io_error(error));
    }
    // The check covers the whole kept line, line feed included.
    if (!support::is_valid_utf8(line))
        co_return std::unexpected(Error::io(invalid_utf8_error()));
    co_return line;
}

} // namespace

asio::awaitable<std::expected<Response, Error>> send_command(std::filesystem::path socket_path, Command command) {
    // The socket uses the calling coroutine's executor and lives in this frame, so returning on
    // any path closes the connection.
    stream_protocol::socket socket(co_await asio::this_coro::executor);
    if (!co_await connect(socket, socket_path))
        co_return std::unexpected(Error::daemon_not_running());

    std::string request = command.serialize();
    // The request and the line feed go out as two writes in turn. async_write sends each part in
    // full or reports an error.
    for (std::string_view part : {std::string_view(request), std::string_view("\n")}) {
        auto [error, n] = co_await asio::async_write(socket, asio::buffer(part), use_tuple);
        if (error)
            co_return std::unexpected(io_error(error));
    }

    auto line = co_await read_line(socket);
    if (!line)
        co_return std::unexpected(std::move(line.error()));
    // line_content removes the line feed and surrounding white space before the JSON is parsed.
    auto response = Response::deserialize(line_content(*line));
    if (!response)
        co_return std::unexpected(Error::json(support::json::facility_error(response.error())));
    co_return std::move(*response);
}

// Spawning only queues the coroutine; nothing runs until wait_for or wait drives context_, and the
// handler then runs on that waiting thread.
BlockingExchange::BlockingExchange(const std::filesystem::path& socket_path, const Command& command) {
    asio::co_spawn(context_, send_command(socket_path, command),
                   [this](std::exception_ptr exception, std::expected<Response, Error> outcome) {
                       // Both members are set together, so an exception still leaves outcome_
                       // engaged and the exchange counts as ended.
                       exception_ = exception;
                       outcome_ = std::move(outcome);
                   });
}

bool BlockingExchange::wait_for(std::chrono::steady_clock::duration limit) {
    // The check makes calls after completion return at once without touching the context again.
    if (!outcome_)
        context_.run_for(limit);
    return outcome_.has_value();
}

void BlockingExchange::wait() {
    if (!outcome_)
        context_.run();
}

// Moves the stored outcome out. It dereferences outcome_ without a check, so it requires an ended
// exchange.
std::expected<Response, Error> BlockingExchange::take() {
    if (exception_)
        std::rethrow_exception(exception_);
    return std::move(*outcome_);
}

// Has no time limit; wait_for on a BlockingExchange is the way to bound the wait.
std::expected<Response, Error> send_command_blocking(const std::filesystem::path& socket_path,
                                                     const Command& command) {
    BlockingExchange exchange(socket_path, command);
    exchange.wait();
    return exchange.take();
}

} // namespace stashel::ipc
