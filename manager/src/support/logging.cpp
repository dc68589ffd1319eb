/*
 * Installs the process's logger and vets SPDLOG_LEVEL before spdlog's own level loader sees it.
 * is_valid_log_filter splits the filter on commas and accepts it only if every item's level, after
 * an optional "name=" prefix and trimmed of blanks, is a name spdlog knows. install_logging uses a
 * valid filter as it stands and otherwise falls back to the single level it is given.
 */
#include "support/logging.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace stashel::support {

namespace {

// The blanks the logger's own filter reader trims around names.
std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool is_level_name(std::string_view name) {
    std::string lower(name);
    // Only ASCII letters are lowered, which is all the level names need.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // from_str answers "off" for every name it does not know.
    return lower == "off" || spdlog::level::from_str(lower) != spdlog::level::off;
}

} // namespace

bool is_valid_log_filter(std::string_view filter) {
    // Longer filters are ignored by the logger's reader.
    if (trim_blanks(filter).empty() || filter.size() > 512)
        return false;
    // `<=` runs the loop once more after a trailing comma, so "debug," yields an empty last item,
    // which is not a level name, and the filter is rejected.
    for (std::size_t start = 0; start <= filter.size();) {
        std::size_t end = filter.find(',', start);
        if (end == std::string_view::npos)
            end = filter.size();
        std::string_view item = filter.substr(start, end - start);
        std::string_view level = item;
        // Only the part after the first '=' is checked: in "stashel=trace" the level is "trace",
        // and in "a=b=c" it is "b=c", which fails.
        if (std::size_t equals = item.find('='); equals != std::string_view::npos)
            level = item.substr(equals + 1);
        if (!is_level_name(trim_blanks(level)))
            return false;
        start = end + 1;
    }
    return true;
}

void install_logging(std::string_view level) {
    const char* no_color = std::getenv("NO_COLOR");
    // NO_COLOR counts only when set to a non-empty value; an empty one keeps automatic colour.
    auto mode = no_color && *no_color ? spdlog::color_mode::never : spdlog::color_mode::automatic;
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("stashel", std::move(sink)));

    const char* filter = std::getenv("SPDLOG_LEVEL");
    // A valid filter replaces the `level` argument entirely; the early return skips it.
    if (filter && is_valid_log_filter(filter)) {
        spdlog::cfg::helpers::load_levels(filter);
        return;
    }
    // spdlog's from_str maps an unknown name to off, which would silence every message.
    spdlog::set_level(spdlog::level::from_str(std::string(level)));
}

} // namespace stashel::support
