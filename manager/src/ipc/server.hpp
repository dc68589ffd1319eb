#pragma once
// The daemon's side of the socket: the listener that owns the socket file,
// and one accepted connection.
#include <expected>
#include <filesystem>

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "error.hpp"
#include "ipc/io_error.hpp"

namespace stashel::ipc {

using Stream = asio::local::stream_protocol::socket;

// One accepted connection, consumed by whoever serves it.
class IpcClient {
public:
    explicit IpcClient(Stream stream) : stream_(std::move(stream)) {}
    Stream into_stream() && { return std::move(stream_); }

private:
    Stream stream_;
};

class IpcServer {
public:
    // Binds the listener at path, owner-only from the start (mode 0600),
    // creating missing parent directories. Only a socket left at the path is
    // replaced: any other file there stays and the bind fails, with a cause
    // that names the path and what is there. Error::Io.
    static std::expected<IpcServer, Error> make(const asio::any_io_executor& executor, std::filesystem::path path);

    IpcServer(IpcServer&& other) noexcept;
    IpcServer& operator=(IpcServer&&) = delete;
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;
    // Removes the socket file, if it is still the one this server bound.
    ~IpcServer();

    // The next connection of a peer with the daemon's own uid, its stream on
    // connection_executor. A peer of another uid is closed unanswered (WARN).
    asio::awaitable<std::expected<IpcClient, Error>> accept(asio::any_io_executor connection_executor);

    // Ends a pending accept with an error.
    void cancel();

    const std::filesystem::path& path() const { return path_; }

private:
    IpcServer(asio::local::stream_protocol::acceptor acceptor, std::filesystem::path path, dev_t device, ino_t inode);

    asio::local::stream_protocol::acceptor acceptor_;
    std::filesystem::path path_;
    dev_t device_;
    ino_t inode_;
    bool owns_file_ = true;
};

} // namespace stashel::ipc
