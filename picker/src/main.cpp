#include <utility>

#include "app.hpp"
#include "support/logging.hpp"

namespace {

std::expected<void, stashel::Failure> run() {
    auto app = stashel::picker::App::make();
    if (!app)
        return std::unexpected(std::move(app.error()));
    return app->run();
}

} // namespace

int main() {
    stashel::support::install_logging("warn");
    stashel::picker::reuse_image_memory();
    // The App is gone (window destroyed) before an error is reported.
    if (auto result = run(); !result) {
        stashel::print_error_report(result.error());
        return 1;
    }
    return 0;
}
