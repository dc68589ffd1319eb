#pragma once
// The daemon role of the program: keeps the single instance, builds the
// channels, the state and the socket listener, runs the main loop
// (daemon/main_loop) on the calling thread until quit, SIGTERM or SIGINT;
// then saves the history and removes the pid file. Client connections run on
// a worker pool of its own (daemon/worker_pool).
#include <expected>

#include "config/types.hpp"
#include "error.hpp"

namespace stashel::daemon {

// Success after an orderly stop; otherwise the start-up error, the error of
// the final save, or "Main loop failed: ..." when an exception ended the
// loop (logged at ERROR; the history is saved and the pid file and socket
// removed all the same).
std::expected<void, Error> run_daemon(config::Config config);

} // namespace stashel::daemon
