#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace stashel::config {

// Every key is optional; a missing key has the value given here, whether its
// section is missing or present without it. Field order is the order of a
// section written as a positional array.

struct HistoryConfig {
    std::uint64_t max_entries = 1000;
    bool persist = true;
    // Unset: the default location of Config::history_path.
    std::optional<std::filesystem::path> persist_path;

    friend bool operator==(const HistoryConfig&, const HistoryConfig&) = default;
};

struct BehaviorConfig {
    bool watch_primary = true;
    bool watch_clipboard = true;
    bool deduplicate = true;
    bool ignore_empty = true;
    std::uint64_t min_length = 1;                  // bytes of UTF-8
    std::uint64_t max_length = 10 * 1024 * 1024;   // bytes of UTF-8
    std::uint64_t max_image_size = 50 * 1024 * 1024; // bytes
    std::uint64_t poll_interval_ms = 250;
    std::uint64_t primary_debounce_ms = 300;

    friend bool operator==(const BehaviorConfig&, const BehaviorConfig&) = default;
};

struct FilterConfig {
    std::vector<std::string> ignore_patterns; // regular expressions
    std::vector<std::string> ignore_classes;  // case-insensitive substrings of window classes

    friend bool operator==(const FilterConfig&, const FilterConfig&) = default;
};

struct DaemonConfig {
    // Unset: the default location of Config::socket_path.
    std::optional<std::filesystem::path> socket_path;
    // Read and kept; nothing acts on these two.
    std::string log_level = "info";
    std::optional<std::filesystem::path> log_file;

    static DaemonConfig make_default() { return {}; }

    friend bool operator==(const DaemonConfig&, const DaemonConfig&) = default;
};

// The whole configuration: a plain value, copied whole (deep) by whoever keeps one.
struct Config {
    HistoryConfig history;
    BehaviorConfig behavior;
    FilterConfig filters;
    DaemonConfig daemon;

    static Config make_default() { return {}; }

    // Reads and parses the file at path: Error::Io when it cannot be read or
    // is not UTF-8, Error::TomlParse when its text is not a valid configuration.
    static std::expected<Config, Error> load(const std::filesystem::path& path);

    // The file at default_path(), or the defaults when there is none; a file
    // that exists but fails to load is logged at WARN and the defaults used.
    static Config load_default();

    // $XDG_CONFIG_HOME/stashel/config.toml (absolute values only), else
    // ~/.config/stashel/config.toml; nothing when there is no home directory.
    static std::optional<std::filesystem::path> default_path();

    // persist_path as written, else $XDG_DATA_HOME (absolute) or
    // ~/.local/share, else ".", joined with stashel/history.json.
    std::filesystem::path history_path() const;

    // socket_path as written, else $XDG_RUNTIME_DIR (when valid UTF-8) or
    // /tmp, joined with stashel.sock.
    std::filesystem::path socket_path() const;

    friend bool operator==(const Config&, const Config&) = default;
};

} // namespace stashel::config
