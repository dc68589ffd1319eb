/*
 * Finds, reads and locates files for the configuration. load reads the file as raw bytes, rejects
 * text that is not UTF-8 and passes it to read_config. load_default builds on load so that a
 * missing or failing file yields the default Config. default_path, history_path and socket_path
 * each prefer an explicit setting, then an environment variable, then a path under the home
 * directory or a fixed fallback.
 */
#include "config/types.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "config/reader.hpp"
#include "support/unicode.hpp"

namespace stashel::config {

namespace {

using std::filesystem::path;

// Reads until read returns 0, retrying on EINTR and closing the descriptor on every exit after a
// successful open. Invalid UTF-8 is reported as an Io error with EILSEQ, so the parser only ever
// sees UTF-8.
std::expected<std::string, Error> read_file(const path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::io_errno(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return std::unexpected(Error::io_errno(error));
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!support::is_valid_utf8(text))
        return std::unexpected(Error::io_errno(EILSEQ));
    return text;
}

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string_view(value);
}

// XDG base directories count only when they hold absolute paths.
std::optional<path> absolute_environment(const char* name) {
    auto value = environment(name);
    if (!value || !value->starts_with('/'))
        return std::nullopt;
    return path(*value);
}

// A set, non-empty $HOME wins; otherwise the home directory comes from the password entry of the
// current user.
std::optional<path> home_dir() {
    if (auto home = environment("HOME"); home && !home->empty())
        return path(*home);
    // sysconf returns -1 when no limit is known, and then 16384 bytes are used. On each ERANGE
    // from getpwuid_r the buffer doubles and the call is retried, e.g. from 16384 to 32768.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry;
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // No entry at all, or an entry with an empty home directory, counts as having no home.
    if (!found || !found->pw_dir || found->pw_dir[0] == '\0')
        return std::nullopt;
    return path(found->pw_dir);
}

} // namespace

std::expected<Config, Error> Config::load(const path& file) {
    auto text = read_file(file);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return read_config(*text);
}

// When stat fails, for instance because the file is missing, the defaults are returned silently;
// only a file that exists but fails to load is logged.
Config Config::load_default() {
    auto file = default_path();
    if (!file)
        return {};
    struct stat info;
    if (::stat(file->c_str(), &info) != 0)
        return {};
    auto config = load(*file);
    if (!config) {
        spdlog::warn("Failed to load config from {}: {}", debug_quote(file->native()), config.error().message());
        return {};
    }
    return std::move(*config);
}

std::optional<path> Config::default_path() {
    std::optional<path> base = absolute_environment("XDG_CONFIG_HOME");
    if (!base) {
        auto home = home_dir();
        if (!home)
            return std::nullopt;
        base = *home / ".config";
    }
    return *base / "stashel" / "config.toml";
}

path Config::history_path() const {
    if (history.persist_path)
        return *history.persist_path;
    std::optional<path> base = absolute_environment("XDG_DATA_HOME");
    if (!base) {
        auto home = home_dir();
        // With neither XDG_DATA_HOME nor a home directory, the result is relative to the working
        // directory: ./stashel/history.json.
        base = home ? *home / ".local/share" : path(".");
    }
    return *base / "stashel" / "history.json";
}

path Config::socket_path() const {
    if (daemon.socket_path)
        return *daemon.socket_path;
    path base = "/tmp";
    // Unlike the other XDG variables, only UTF-8 validity is checked here, not whether the path is
    // absolute; when the variable is unset the result is /tmp/stashel.sock.
    if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && support::is_valid_utf8(*runtime))
        base = path(*runtime);
    return base / "stashel.sock";
}

} // namespace stashel::config
