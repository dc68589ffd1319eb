#include <unistd.h>

#include <csignal>
#include <exception>
#include <optional>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include "cli/cli.hpp"
#include "cli/commands.hpp"
#include "config/types.hpp"
#include "daemon/runner.hpp"
#include "error.hpp"
#include "support/files.hpp"
#include "support/logging.hpp"

using namespace stashel;

namespace {

// The client's one exchange on this thread; the daemon builds its own pool.
std::expected<int, Failure> run_client(asio::io_context& runtime, config::Config config, cli::Commands command) {
    std::expected<int, Failure> outcome = 1;
    asio::co_spawn(runtime, cli::run_client_command(std::move(config), std::move(command)),
                   [&](std::exception_ptr failure, std::expected<int, Failure> result) {
                       if (failure)
                           std::rethrow_exception(failure);
                       outcome = std::move(result);
                   });
    runtime.run();
    return outcome;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that closes its pipe early must not kill the process: writes
    // then fail with EPIPE and the run ends with status 1.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a write beyond the file-size limit: it fails with EFBIG and
    // the save reports it, instead of the process being killed mid-save.
    std::signal(SIGXFSZ, SIG_IGN);

    std::optional<asio::io_context> runtime;
    try {
        runtime.emplace(1);
    } catch (const std::exception& error) {
        support::write_all(STDERR_FILENO, fmt::format("Failed building the Runtime: {}\n", error.what()));
        return 101;
    }

    cli::Cli cli = cli::Cli::parse(argc, argv);
    support::install_logging(cli.verbose ? "debug" : "info");

    config::Config config;
    if (cli.config) {
        auto loaded = config::Config::load(*cli.config);
        if (!loaded) {
            print_error_report(Failure::with_context("Failed to load config", loaded.error()));
            return 1;
        }
        config = std::move(*loaded);
    } else {
        config = config::Config::load_default();
    }

    if (std::holds_alternative<cli::Commands::Daemon>(cli.command.value)) {
        runtime.reset();
        auto stopped = daemon::run_daemon(std::move(config));
        if (!stopped) {
            print_error_report(Failure::from(stopped.error()));
            return 1;
        }
        return 0;
    }

    auto outcome = run_client(*runtime, std::move(config), std::move(cli.command));
    if (!outcome) {
        print_error_report(outcome.error());
        return 1;
    }
    return *outcome;
}
