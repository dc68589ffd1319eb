#pragma once

#include <expected>
#include <string_view>

#include "config/types.hpp"
#include "error.hpp"

namespace stashel::config {

// Reads the text of a configuration file. Missing keys and sections take
// their defaults, unknown ones are skipped; the first malformed item ends the
// reading with Error::TomlParse, whose message points at it.
std::expected<Config, Error> read_config(std::string_view text);

} // namespace stashel::config
