#pragma once

// Every subcommand but `daemon`: one request to the running daemon and its
// reply printed as text or JSON.

#include <unistd.h>

#include <expected>

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "config/types.hpp"
#include "error.hpp"
#include "ipc/protocol.hpp"

namespace stashel::cli {

// Where a client run reads standard input and writes its output.
struct Streams {
    int in = STDIN_FILENO;
    int out = STDOUT_FILENO;
    int err = STDERR_FILENO;
};

// The request a subcommand sends; `copy` without text reads all of `in`
// first (a read failure or non-UTF-8 input is the error). Not for `daemon`.
std::expected<ipc::Command, Failure> make_request(const Commands& command, int in);

// Prints the daemon's reply to `command` and gives the exit status: a
// failure reply prints "Error: ..." (with --json too) and gives 1; on
// success action commands print nothing and query commands their data, with
// 0. A failure is a reply whose data does not decode for the text output.
// Output that cannot be written ends the run quietly with 1.
std::expected<int, Failure> print_reply(const Commands& command, const ipc::Response& reply, Streams streams);

// make_request, the exchange on the socket of `config`, print_reply.
asio::awaitable<std::expected<int, Failure>> run_client_command(config::Config config, Commands command,
                                                               Streams streams = {});

} // namespace stashel::cli
