#pragma once
// One daemon per runtime directory: the lock "stashel.lock" that the running
// daemon holds for its whole life decides which daemon runs, and the pid
// file "stashel.pid" beside it holds that daemon's process id in decimal and
// nothing else.
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "error.hpp"
#include "support/files.hpp"

namespace stashel::daemon {

// $XDG_RUNTIME_DIR/stashel.pid (when valid UTF-8), else /tmp/stashel.pid; an
// empty XDG_RUNTIME_DIR gives the relative "stashel.pid".
std::filesystem::path pid_file_path();
// "stashel.lock" beside the pid file. The daemon that holds the lock removes
// it when it lets the lock go, so that nothing it leaves in a directory
// shared by every user (as /tmp is) keeps another user from starting.
std::filesystem::path lock_file_path();

// The instance lock, held while this lives. When it goes, the lock file is
// removed while the lock is still held, then the lock is let go; after a
// crash the file stays, and the lock goes with the process.
class InstanceLock {
public:
    InstanceLock(support::Descriptor file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}
    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { let_go(); }

private:
    void let_go();

    support::Descriptor file_;
    std::filesystem::path path_;
};

// The lock file opened, created when missing, and not yet locked. It is
// read-only when this user may not write it (another user's file in a
// shared directory): that still tells who holds the lock.
struct OpenedLockFile {
    support::Descriptor file;
    bool writable = false;
};

std::expected<OpenedLockFile, Error> open_lock_file();

// Takes the instance lock on the opened file: the lock; nothing when the
// path no longer names that file (a daemon that was stopping removed it),
// which must then be opened again; "Another stashel instance is running
// (PID n)" while another process holds it; or an error that names the lock
// file and says why it cannot be used.
std::expected<std::optional<InstanceLock>, Error> lock_opened_file(OpenedLockFile opened);

// Takes the instance lock (open_lock_file and lock_opened_file until the
// lock is taken or refused), then looks at the pid file. Fails with "Another
// stashel instance is running (PID n)" while another process holds the lock
// (n is the holder's id, whatever the pid file says), or while the file
// names a live process; a stale file (no such process, not a number) is
// removed. Read and removal failures are returned; the lock is then let go.
std::expected<InstanceLock, Error> check_existing_instance();

// The pid file written whole under a temporary name beside the path and not
// yet in place; the temporary name is removed when this goes.
class PendingPidFile {
public:
    explicit PendingPidFile(std::filesystem::path temporary) : temporary_(std::move(temporary)) {}
    PendingPidFile(PendingPidFile&& other) noexcept : temporary_(std::exchange(other.temporary_, {})) {}
    PendingPidFile& operator=(PendingPidFile&&) = delete;
    PendingPidFile(const PendingPidFile&) = delete;
    PendingPidFile& operator=(const PendingPidFile&) = delete;
    ~PendingPidFile();

    const std::filesystem::path& temporary() const { return temporary_; }

private:
    std::filesystem::path temporary_;
};

// The current process id written in full to a new temporary file beside the
// pid file's path (a missing directory fails here; nothing is created).
std::expected<PendingPidFile, Error> prepare_pid_file();

// Links the prepared file into place, which fails when a file is there
// already (one that appeared without the lock): a live process it names
// refuses this start as check_existing_instance would. The path shows a
// whole pid or no file at all, never a file still being written.
std::expected<void, Error> place_pid_file(PendingPidFile pending);

// prepare_pid_file, then place_pid_file.
std::expected<void, Error> write_pid_file();

// Removes the file; failures, a missing file included, are ignored.
void remove_pid_file();

} // namespace stashel::daemon
