#include "daemon/pid_file.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/types.hpp"
#include "support/files.hpp"
#include "support/unicode.hpp"

namespace stashel::daemon {

namespace {

// O_NOFOLLOW: a link planted at the path (in /tmp anyone can plant one) is
// neither read through nor written through.
std::expected<std::string, Error> read_pid_text(const std::filesystem::path& path) {
    const support::Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return std::unexpected(Error::io_errno(errno));
    return support::read_text(file.get());
}

// The signed 32-bit number the text holds, an optional sign included.
std::optional<std::int32_t> parse_pid(std::string_view text) {
    text = support::trim_white_space(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt;
    }
    std::int32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return pid;
}

bool process_exists(std::int32_t pid) {
    struct stat info {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

Error instance_running(std::int32_t pid) {
    return Error::other("Another stashel instance is running (PID " + std::to_string(pid) + ")");
}

// A record lock rather than flock(2): when it is held, the kernel names the
// holder, so a daemon refused in the instant before the holder has written
// its pid file still names it. Record locks go when the process closes any
// descriptor of the file: nothing else in the daemon opens it.
std::expected<InstanceLock, Error> take_instance_lock() {
    const auto path = lock_file_path();
    // O_NOFOLLOW: a link planted at the path (in /tmp anyone can plant one)
    // is not opened through.
    support::Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return std::unexpected(Error::io_errno(errno));
    for (;;) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(file.get(), F_SETLK, &whole) == 0)
            return InstanceLock(std::move(file));
        if (errno != EACCES && errno != EAGAIN)
            return std::unexpected(Error::io_errno(errno));
        if (::fcntl(file.get(), F_GETLK, &whole) != 0)
            return std::unexpected(Error::io_errno(errno));
        if (whole.l_type != F_UNLCK)
            return std::unexpected(instance_running(whole.l_pid));
        // The holder ended between the two calls: the lock may be free now.
    }
}

} // namespace

std::filesystem::path pid_file_path() {
    // The pid file lies beside the default socket, whatever socket_path says.
    return config::Config{}.socket_path().parent_path() / "stashel.pid";
}

std::filesystem::path lock_file_path() { return pid_file_path().replace_filename("stashel.lock"); }

std::expected<InstanceLock, Error> check_existing_instance() {
    auto lock = take_instance_lock();
    if (!lock)
        return std::unexpected(std::move(lock.error()));
    // Every daemon that writes or removes the pid file holds the lock: from
    // here on the file changes only by this one.
    const auto path = pid_file_path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return lock;
    auto text = read_pid_text(path);
    if (!text)
        return std::unexpected(std::move(text.error()));
    if (auto pid = parse_pid(*text); pid && process_exists(*pid))
        return std::unexpected(instance_running(*pid));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(Error::io_errno(errno));
    return lock;
}

PendingPidFile::~PendingPidFile() {
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

std::expected<PendingPidFile, Error> prepare_pid_file() {
    const auto path = pid_file_path();
    const std::string pid = std::to_string(::getpid());
    // A name of our own beside the file: one left by an ended process that
    // had our number, or planted by someone else, is passed over.
    int fd = -1;
    std::filesystem::path temporary;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = path;
        temporary.replace_filename(fmt::format(".{}.{}.{}", path.filename().native(), pid, attempt));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(Error::io_errno(errno));
    }
    if (fd < 0)
        return std::unexpected(Error::io_errno(EEXIST));
    PendingPidFile pending(std::move(temporary));
    errno = 0;
    int error = support::write_all(fd, pid) ? 0 : (errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        return std::unexpected(Error::io_errno(error));
    return pending;
}

std::expected<void, Error> place_pid_file(PendingPidFile pending) {
    const auto path = pid_file_path();
    // link(2) neither replaces nor follows what is at the path: of two
    // daemons that both passed the check, only one places its file.
    if (::link(pending.temporary().c_str(), path.c_str()) != 0) {
        int error = errno;
        if (error == EEXIST) {
            if (auto text = read_pid_text(path); text)
                if (auto pid = parse_pid(*text); pid && process_exists(*pid))
                    return std::unexpected(instance_running(*pid));
        }
        return std::unexpected(Error::io_errno(error));
    }
    return {};
}

std::expected<void, Error> write_pid_file() {
    auto pending = prepare_pid_file();
    if (!pending)
        return std::unexpected(std::move(pending.error()));
    return place_pid_file(std::move(*pending));
}

void remove_pid_file() { ::unlink(pid_file_path().c_str()); }

} // namespace stashel::daemon
