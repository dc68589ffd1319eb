#include "ipc/server.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <system_error>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace stashel::ipc {

namespace {

using asio::local::stream_protocol;

// The uid of the connected peer, as the kernel recorded it at connect time.
std::optional<uid_t> peer_uid(Stream& stream) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(stream.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

// What is at a socket path that is not a socket, or nothing when there is
// a socket or no file.
std::optional<std::string_view> non_socket_kind(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || S_ISSOCK(info.st_mode))
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return "a directory";
    if (S_ISLNK(info.st_mode))
        return "a symbolic link";
    if (S_ISREG(info.st_mode))
        return "a regular file";
    return "a file of another kind";
}

// A bind that found the path taken by a file that stays: the system's
// "Address already in use" says nothing of which file or why, so a cause
// line names it.
Error bind_error(const std::string& name, const asio::error_code& ec) {
    if (ec != asio::error::address_in_use)
        return io_error(ec);
    auto kind = non_socket_kind(name);
    if (!kind)
        return io_error(ec);
    FacilityError cause = os_error(EADDRINUSE);
    cause.causes.push_back(fmt::format("{} is {}, not a socket that stashel left, so it is kept: move it away or "
                                       "choose another socket_path",
                                       debug_quote(name), *kind));
    return Error::io(std::move(cause));
}

} // namespace

IpcServer::IpcServer(stream_protocol::acceptor acceptor, std::filesystem::path path, dev_t device, ino_t inode)
    : acceptor_(std::move(acceptor)), path_(std::move(path)), device_(device), inode_(inode) {}

IpcServer::IpcServer(IpcServer&& other) noexcept
    : acceptor_(std::move(other.acceptor_)), path_(std::move(other.path_)), device_(other.device_),
      inode_(other.inode_), owns_file_(std::exchange(other.owns_file_, false)) {}

std::expected<IpcServer, Error> IpcServer::make(const asio::any_io_executor& executor, std::filesystem::path path) {
    const std::string& name = path.native();
    // The system calls would stop at the NUL and act on another path.
    if (name.find('\0') != std::string::npos)
        return std::unexpected(Error::io_errno(EINVAL));
    struct stat info {};
    // A socket left by a daemon that did not stop in order is replaced; a
    // regular file or directory that a mistyped socket_path names is the
    // user's, so it stays and the bind below fails on it.
    if (::lstat(name.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && ::unlink(name.c_str()) != 0 &&
        errno != ENOENT)
        return std::unexpected(Error::io_errno(errno));
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return std::unexpected(Error::io(ec));
    }
    if (name.size() >= sizeof(sockaddr_un::sun_path))
        return std::unexpected(Error::io_errno(ENAMETOOLONG));

    stream_protocol::acceptor acceptor(executor);
    asio::error_code ec;
    acceptor.open(stream_protocol(), ec);
    if (ec)
        return std::unexpected(io_error(ec));
    // The socket file is owner-only from the moment it exists; the chmod
    // after it only confirms the mode whatever the umask did.
    const mode_t previous = ::umask(0177);
    acceptor.bind(stream_protocol::endpoint(name), ec);
    ::umask(previous);
    if (ec)
        return std::unexpected(bind_error(name, ec));
    if (::chmod(name.c_str(), 0600) != 0)
        return std::unexpected(Error::io_errno(errno));
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected(io_error(ec));
    if (::lstat(name.c_str(), &info) != 0)
        return std::unexpected(Error::io_errno(errno));
    spdlog::info("IPC server listening on {}", debug_quote(name));
    return IpcServer(std::move(acceptor), std::move(path), info.st_dev, info.st_ino);
}

IpcServer::~IpcServer() {
    if (!owns_file_)
        return;
    // Only our own socket: another file put at the path meanwhile stays.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device_ &&
        info.st_ino == inode_)
        ::unlink(path_.c_str());
}

asio::awaitable<std::expected<IpcClient, Error>> IpcServer::accept(asio::any_io_executor connection_executor) {
    const uid_t own_uid = ::geteuid();
    for (;;) {
        Stream stream(connection_executor);
        auto [ec] = co_await acceptor_.async_accept(stream, asio::experimental::as_tuple(asio::use_awaitable));
        if (ec)
            co_return std::unexpected(io_error(ec));
        // The socket's mode keeps other users out; the peer check also holds
        // when the mode or a parent directory was loosened.
        auto uid = peer_uid(stream);
        if (uid && *uid == own_uid)
            co_return IpcClient(std::move(stream));
        if (uid)
            spdlog::warn("Closed a connection from uid {}: only uid {} may use this daemon", *uid, own_uid);
        else
            spdlog::warn("Closed a connection whose peer credentials cannot be read");
    }
}

void IpcServer::cancel() {
    asio::error_code ignored;
    acceptor_.cancel(ignored);
}

} // namespace stashel::ipc
