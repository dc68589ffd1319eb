#pragma once
// The pid file that keeps one daemon per runtime directory: "stashel.pid",
// holding the daemon's process id in decimal and nothing else.
#include <expected>
#include <filesystem>

#include "error.hpp"

namespace stashel::daemon {

// $XDG_RUNTIME_DIR/stashel.pid (when valid UTF-8), else /tmp/stashel.pid; an
// empty XDG_RUNTIME_DIR gives the relative "stashel.pid".
std::filesystem::path pid_file_path();

// Fails with "Another stashel instance is running (PID n)" while the file
// names a live process; a stale file (no such process, not a number) is
// removed. Read and removal failures are returned.
std::expected<void, Error> check_existing_instance();

// Creates the file exclusively with the current process id. A file that
// appeared since the check (a daemon started at the same instant) refuses
// the start as check_existing_instance would.
std::expected<void, Error> write_pid_file();

// Removes the file; failures, a missing file included, are ignored.
void remove_pid_file();

} // namespace stashel::daemon
