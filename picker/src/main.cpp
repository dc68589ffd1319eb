#include <cstdlib>
#include <memory>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "app.hpp"

namespace {

// Lines on standard output at "warn", unless SPDLOG_LEVEL holds a valid filter.
void install_logging() {
    auto color = std::getenv("NO_COLOR") ? spdlog::color_mode::never : spdlog::color_mode::automatic;
    auto logger = std::make_shared<spdlog::logger>("stashel-picker",
                                                   std::make_shared<spdlog::sinks::stdout_color_sink_mt>(color));
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::warn);
    spdlog::cfg::load_env_levels();
}

std::expected<void, stashel::Failure> run() {
    auto app = stashel::picker::App::make();
    if (!app)
        return std::unexpected(std::move(app.error()));
    return app->run();
}

} // namespace

int main() {
    install_logging();
    // The App is gone (window destroyed) before an error is reported.
    if (auto result = run(); !result) {
        stashel::print_error_report(result.error());
        return 1;
    }
    return 0;
}
