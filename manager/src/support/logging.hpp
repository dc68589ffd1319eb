#pragma once

#include <string_view>

namespace stashel::support {

// Installs the process's one logger, writing to standard output. A valid
// filter in SPDLOG_LEVEL ("debug", "warn,stashel=trace") is used as it is;
// otherwise `level` ("info", "debug", "warn") applies to everything. Colour
// only on a terminal, and never when NO_COLOR is set.
void install_logging(std::string_view level);

// Whether `filter` is a list of "level" or "logger=level" items that the
// logger understands.
bool is_valid_log_filter(std::string_view filter);

} // namespace stashel::support
