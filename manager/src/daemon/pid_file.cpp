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

// Whether the path still names the open file: a daemon that stops removes
// the lock file while it holds the lock, so a file opened before that is no
// longer the one that decides.
bool names_file(const std::filesystem::path& path, int fd) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// A lock file that cannot be used: the system's error, then a line that
// names the file and says why.
Error unusable_lock_file(int error, const std::filesystem::path& path, std::string_view why) {
    FacilityError cause = os_error(error);
    cause.causes.push_back(fmt::format("the lock file {} {}", debug_quote(path.native()), why));
    return Error::io(std::move(cause));
}

std::filesystem::path directory_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

Error unopenable_lock_file(int error, const std::filesystem::path& path) {
    struct stat info {};
    const bool there = ::lstat(path.c_str(), &info) == 0;
    const std::string directory = debug_quote(directory_of(path).native());
    if (there && S_ISLNK(info.st_mode))
        return unusable_lock_file(error, path, "is a symbolic link, which is not followed");
    if (!there && error == ENOENT)
        return unusable_lock_file(error, path,
                                  fmt::format("cannot be created: the runtime directory {} does not exist", directory));
    if (!there && error == EACCES)
        return unusable_lock_file(error, path,
                                  fmt::format("cannot be created: this user may not write to the runtime directory {}",
                                              directory));
    if (there && error == EACCES && info.st_uid != ::geteuid())
        return unusable_lock_file(error, path,
                                  fmt::format("belongs to uid {}, and this user may neither lock it nor read it to "
                                              "learn which daemon holds it",
                                              info.st_uid));
    return unusable_lock_file(error, path, "cannot be opened");
}

// A write lock on the whole file, as the daemon holds it.
struct flock whole_file_write_lock() {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return whole;
}

// The holder of a lock that conflicts with a write lock on the whole file:
// its process id, 0 when there is none, -1 when the kernel cannot tell (errno
// says why). This needs no write access to the file.
pid_t lock_holder(int fd) {
    struct flock whole = whole_file_write_lock();
    if (::fcntl(fd, F_GETLK, &whole) != 0)
        return -1;
    return whole.l_type == F_UNLCK ? 0 : whole.l_pid;
}

// A record lock rather than flock(2): when it is held, the kernel names the
// holder, so a daemon refused in the instant before the holder has written
// its pid file still names it. Record locks go when the process closes any
// descriptor of the file: nothing else in the daemon opens it.
std::expected<InstanceLock, Error> take_instance_lock() {
    for (;;) {
        auto opened = open_lock_file();
        if (!opened)
            return std::unexpected(std::move(opened.error()));
        auto locked = lock_opened_file(std::move(*opened));
        if (!locked)
            return std::unexpected(std::move(locked.error()));
        if (*locked)
            return std::move(**locked);
    }
}

} // namespace

std::filesystem::path pid_file_path() {
    // The pid file lies beside the default socket, whatever socket_path says.
    return config::Config{}.socket_path().parent_path() / "stashel.pid";
}

std::filesystem::path lock_file_path() { return pid_file_path().replace_filename("stashel.lock"); }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        let_go();
        file_ = std::move(other.file_);
        path_ = std::move(other.path_);
    }
    return *this;
}

void InstanceLock::let_go() {
    // Removed while the lock is still held: a start that opened the file
    // before this finds, once it has the lock, that the path names another
    // file or none, and opens it again.
    if (file_ && names_file(path_, file_.get()))
        ::unlink(path_.c_str());
    file_.reset();
}

std::expected<OpenedLockFile, Error> open_lock_file() {
    const auto path = lock_file_path();
    constexpr int rounds = 10;
    for (int round = 1;; ++round) {
        // O_NOFOLLOW: a link planted at the path (in /tmp anyone can plant
        // one) is not opened through. Readable by all, so that the other
        // users of a shared directory can learn who holds the lock.
        support::Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file)
            return OpenedLockFile{std::move(file), true};
        if (errno != EACCES)
            return std::unexpected(unopenable_lock_file(errno, path));
        // Most often another user's file. Without O_CREAT, a file whose mode
        // lets this user write it opens even where the kernel's
        // protected_regular setting refuses O_CREAT; read-only, it still
        // names the holder.
        file.reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (file)
            return OpenedLockFile{std::move(file), true};
        file.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file)
            return OpenedLockFile{std::move(file), false};
        const int error = errno;
        // No file: it was removed between the opens by a daemon that
        // stopped, and the next round creates it; or the directory is
        // closed to this user, which the rounds end by saying.
        if (error == ENOENT && round < rounds)
            continue;
        return std::unexpected(unopenable_lock_file(error == ENOENT ? EACCES : error, path));
    }
}

std::expected<std::optional<InstanceLock>, Error> lock_opened_file(OpenedLockFile opened) {
    const auto path = lock_file_path();
    const int fd = opened.file.get();
    for (;;) {
        struct flock whole = whole_file_write_lock();
        const bool locked = opened.writable && ::fcntl(fd, F_SETLK, &whole) == 0;
        if (!locked && opened.writable && errno != EACCES && errno != EAGAIN)
            return std::unexpected(unusable_lock_file(errno, path, "cannot be locked"));
        const pid_t holder = locked ? 0 : lock_holder(fd);
        if (holder < 0)
            return std::unexpected(unusable_lock_file(errno, path, "cannot be locked"));
        if (!names_file(path, fd))
            return std::nullopt;
        if (locked)
            return InstanceLock(std::move(opened.file), path);
        if (holder > 0)
            return std::unexpected(instance_running(holder));
        if (!opened.writable) {
            struct stat info {};
            ::fstat(fd, &info);
            return std::unexpected(unusable_lock_file(
                EACCES, path,
                fmt::format("belongs to uid {}, and this user may not lock it; no daemon holds it, so a daemon that "
                            "did not stop in order left it, and its owner can remove it",
                            info.st_uid)));
        }
        // The holder ended between the two calls: the lock may be free now.
    }
}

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
