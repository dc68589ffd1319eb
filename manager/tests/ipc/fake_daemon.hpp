/*
 * Runs a one-shot scripted server for client tests. The constructor binds and listens on a socket
 * in its own temporary directory, then starts a thread running serve. serve waits up to a minute
 * for a single connection, reads until a line feed or end of input, sends the whole reply and
 * closes. request() and the destructor both join that thread, so request_ is read only after serve
 * has finished writing it. ok() reports whether setup got far enough to start the thread.
 */
#pragma once

// A stand-in daemon for client tests: a socket in a private directory that
// takes one connection, reads the request line, writes a scripted reply and
// closes the connection.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "temp_dir.hpp"

namespace stashel::testing {

class FakeDaemon {
public:
    // Each setup failure returns early and leaves server_ unstarted, which ok() then reports as
    // false.
    explicit FakeDaemon(std::string reply) : reply_(std::move(reply)) {
        if (directory_.path().empty())
            return;
        socket_path_ = directory_.path() / "stashel.sock";
        // SOCK_CLOEXEC keeps the listener from being inherited across exec.
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address plus a copy of at most size - 1 bytes keeps sun_path NUL-terminated.
        std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0)
            return;
        server_ = std::thread([this] { serve(); });
    }

    // Joining before closing ensures serve never polls or accepts on a closed descriptor.
    ~FakeDaemon() {
        if (server_.joinable())
            server_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    // Copying is disabled because the server thread captures this.
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    bool ok() const { return server_.joinable(); }
    const std::filesystem::path& socket_path() const { return socket_path_; }

    // The bytes the client sent, once its connection is over.
    const std::string& request() {
        if (server_.joinable())
            server_.join();
        return request_;
    }

private:
    void serve() {
        pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
        // The one-minute timeout ends serve even when no client ever connects; a result of 0 for
        // timeout or -1 for error leaves request_ empty.
        if (::poll(&waiting, 1, 60'000) != 1)
            return;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        char buffer[4096];
        // Reading stops after the chunk holding the first line feed, and any bytes after it in
        // that chunk stay in request_ where tests would see them.
        while (request_.find('\n') == std::string::npos) {
            ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request_.append(buffer, static_cast<std::size_t>(n));
        }
        std::string_view rest = reply_;
        while (!rest.empty()) {
            // MSG_NOSIGNAL turns a write to a closed client into an error return instead of
            // SIGPIPE, and the loop resends after partial writes of long replies.
            ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(connection);
    }

    std::string reply_;
    TempDir directory_{"stashel-fake"};
    std::filesystem::path socket_path_;
    // -1 marks that no socket is open, which the destructor checks.
    int listener_ = -1;
    std::string request_;
    std::thread server_;
};

} // namespace stashel::testing
