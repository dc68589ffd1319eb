/*
 * Checks the configuration type from outside: its default values and copy behaviour, how the
 * configuration, history and socket paths are derived from HOME and the XDG variables (and from
 * the password database when HOME is unset or empty), and how loading a file reports its errors.
 * Each path case runs in a fixture whose Environment member saves HOME and the three XDG variables
 * first and restores them afterwards, so cases can clear and set them freely. The loading tests
 * point XDG_CONFIG_HOME at a fresh temporary directory and swap the default spdlog logger for one
 * that writes into a string. That lets them assert exactly which warnings were logged and which
 * were not.
 */
#include "config/types.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace stashel::config {
namespace {

namespace fs = std::filesystem;

// Pins each default value; the last check ties the daemon section of Config::make_default to
// DaemonConfig::make_default, so the two cannot drift apart.
TEST(ConfigDefaults, EveryKeyHasItsDefault) {
    Config config = Config::make_default();
    EXPECT_EQ(config.history.max_entries, 1000u);
    EXPECT_TRUE(config.history.persist);
    EXPECT_FALSE(config.history.persist_path);

    EXPECT_TRUE(config.behavior.watch_primary);
    EXPECT_TRUE(config.behavior.watch_clipboard);
    EXPECT_TRUE(config.behavior.deduplicate);
    EXPECT_TRUE(config.behavior.ignore_empty);
    EXPECT_EQ(config.behavior.min_length, 1u);
    EXPECT_EQ(config.behavior.max_length, 10485760u);
    EXPECT_EQ(config.behavior.max_image_size, 52428800u);
    EXPECT_EQ(config.behavior.poll_interval_ms, 250u);
    EXPECT_EQ(config.behavior.primary_debounce_ms, 300u);

    EXPECT_TRUE(config.filters.ignore_patterns.empty());
    EXPECT_TRUE(config.filters.ignore_classes.empty());

    EXPECT_FALSE(config.daemon.socket_path);
    EXPECT_EQ(config.daemon.log_level, "info");
    EXPECT_FALSE(config.daemon.log_file);
    EXPECT_EQ(config.daemon, DaemonConfig::make_default());
}

// Starts from a default-constructed Config and changes the copy's vector and its optional path in
// place; the test checks that neither change shows through in the original, so those members are
// not shared between copies.
TEST(ConfigDefaults, CopyIsIndependent) {
    Config original;
    original.filters.ignore_patterns = {"^secret"};
    original.daemon.socket_path = "/run/a.sock";
    Config copy = original;
    copy.filters.ignore_patterns.push_back("x");
    copy.daemon.socket_path->replace_filename("b.sock");
    EXPECT_EQ(original.filters.ignore_patterns, std::vector<std::string>{"^secret"});
    EXPECT_EQ(*original.daemon.socket_path, "/run/a.sock");
    EXPECT_NE(original, copy);
}

// Sets the variables the path rules read for one test and puts the old
// values back afterwards.
class Environment {
public:
    // The four variables the path rules read; both the destructor and the path test's reset loop
    // walk this list, so a variable missing from it is neither cleared per case nor restored.
    static constexpr const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};

    // Records only the variables that are set; a name absent from saved_ later means the variable
    // has to be unset again.
    Environment() {
        for (const char* name : names)
            if (const char* value = std::getenv(name))
                saved_[name] = value;
    }
    // Restores every listed variable whether or not the test touched it: a saved value is set
    // back, and a missing one is unset, so a variable a test created does not leak into later
    // tests.
    ~Environment() {
        for (const char* name : names) {
            auto it = saved_.find(name);
            if (it == saved_.end())
                ::unsetenv(name);
            else
                ::setenv(name, it->second.c_str(), 1);
        }
    }

    // std::nullopt unsets the variable, which is how cases tell "not set" apart from "set to an
    // empty string".
    void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Original values keyed by name, filled in the constructor and only read afterwards.
    std::map<std::string, std::string> saved_;
};

// Home directory from the password database for the real user id, or an empty string when there is
// no entry or no directory; it computes the expected paths when HOME is unset or empty.
std::string password_home() {
    passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Selects which path function a case calls: Config::default_path, history_path or socket_path.
enum class Rule { Config, History, Socket };

// One path case: environment overrides applied on top of the baseline, a hook that edits the
// Config before the path is asked for, and a function that yields the expected string, so
// expectations depending on the password database are computed when the test runs.
struct PathCase {
    std::string name;
    std::map<std::string, std::optional<std::string>> environment;
    Rule rule;
    std::function<void(Config&)> configure;
    std::function<std::string()> expected;
};

// Makes gtest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

std::function<std::string()> is(std::string path) {
    return [path] { return path; };
}

std::function<void(Config&)> as_default() {
    return [](Config&) {};
}

// With Environment as a member, each case restores the variables when the fixture is destroyed,
// even after a failed expectation.
class PathRules : public ::testing::TestWithParam<PathCase> {
protected:
    Environment environment_;
};

// Compared as bytes: a doubled "/" would compare equal as paths.
TEST_P(PathRules, FollowTheEnvironment) {
    const PathCase& c = GetParam();
    // Baseline first: all four variables unset, then HOME set to a fixed absolute directory, and
    // only then the case's overrides, which may replace or unset HOME again.
    for (const char* name : Environment::names)
        environment_.set(name, std::nullopt);
    environment_.set("HOME", "/home/ann");
    for (const auto& [name, value] : c.environment)
        environment_.set(name.c_str(), value);

    Config config;
    c.configure(config);
    std::string got;
    switch (c.rule) {
    case Rule::Config: got = Config::default_path().value_or("<none>").native(); break;
    case Rule::History: got = config.history_path().native(); break;
    case Rule::Socket: got = config.socket_path().native(); break;
    }
    EXPECT_EQ(got, c.expected());
}

// For example, ConfigHomeTrailingSlash sets XDG_CONFIG_HOME to "/cfg/" and expects
// "/cfg/stashel/config.toml" with one slash. A relative or empty XDG_CONFIG_HOME or XDG_DATA_HOME
// falls back to HOME. For the socket, an empty XDG_RUNTIME_DIR gives a bare relative name and a
// relative one is kept. An explicit persist_path or socket_path comes back literally, with no
// tilde or variable expansion, even when empty.
const std::vector<PathCase> path_cases = {
    {"ConfigUnderHome", {}, Rule::Config, as_default(), is("/home/ann/.config/stashel/config.toml")},
    {"ConfigHomeAbsolute", {{"XDG_CONFIG_HOME", "/etc/xdg-ann"}}, Rule::Config, as_default(),
     is("/etc/xdg-ann/stashel/config.toml")},
    {"ConfigHomeTrailingSlash", {{"XDG_CONFIG_HOME", "/cfg/"}}, Rule::Config, as_default(),
     is("/cfg/stashel/config.toml")},
    {"ConfigHomeRelativeIgnored", {{"XDG_CONFIG_HOME", "cfg"}}, Rule::Config, as_default(),
     is("/home/ann/.config/stashel/config.toml")},
    {"ConfigHomeEmptyIgnored", {{"XDG_CONFIG_HOME", ""}}, Rule::Config, as_default(),
     is("/home/ann/.config/stashel/config.toml")},
    {"HomeWithTrailingSlash", {{"HOME", "/home/ann/"}}, Rule::Config, as_default(),
     is("/home/ann/.config/stashel/config.toml")},
    {"HomeNotExpanded", {{"HOME", "/h/~$USER"}}, Rule::Config, as_default(), is("/h/~$USER/.config/stashel/config.toml")},
    {"HomeUnsetUsesPasswordDatabase", {{"HOME", std::nullopt}}, Rule::Config, as_default(),
     [] { return password_home() + "/.config/stashel/config.toml"; }},
    {"HomeEmptyUsesPasswordDatabase", {{"HOME", ""}}, Rule::History, as_default(),
     [] { return password_home() + "/.local/share/stashel/history.json"; }},

    {"HistoryUnderHome", {}, Rule::History, as_default(), is("/home/ann/.local/share/stashel/history.json")},
    {"DataHomeAbsolute", {{"XDG_DATA_HOME", "/data"}}, Rule::History, as_default(), is("/data/stashel/history.json")},
    {"DataHomeRelativeIgnored", {{"XDG_DATA_HOME", "data"}}, Rule::History, as_default(),
     is("/home/ann/.local/share/stashel/history.json")},
    {"DataHomeBytesKept", {{"XDG_DATA_HOME", "/d\xff"}}, Rule::History, as_default(),
     is("/d\xff/stashel/history.json")},
    {"PersistPathLiteral", {{"XDG_DATA_HOME", "/data"}}, Rule::History,
     [](Config& c) { c.history.persist_path = "~/h.json"; }, is("~/h.json")},
    {"PersistPathEmptyIsSet", {}, Rule::History, [](Config& c) { c.history.persist_path = ""; }, is("")},

    {"SocketRuntimeUnset", {}, Rule::Socket, as_default(), is("/tmp/stashel.sock")},
    {"SocketRuntimeDir", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, Rule::Socket, as_default(),
     is("/run/user/1000/stashel.sock")},
    {"SocketRuntimeDirTrailingSlash", {{"XDG_RUNTIME_DIR", "/run/user/1000/"}}, Rule::Socket, as_default(),
     is("/run/user/1000/stashel.sock")},
    {"SocketRuntimeNotUtf8", {{"XDG_RUNTIME_DIR", "/run/\xc3\x28"}}, Rule::Socket, as_default(),
     is("/tmp/stashel.sock")},
    {"SocketRuntimeEmpty", {{"XDG_RUNTIME_DIR", ""}}, Rule::Socket, as_default(), is("stashel.sock")},
    {"SocketRuntimeRelativeKept", {{"XDG_RUNTIME_DIR", "run"}}, Rule::Socket, as_default(), is("run/stashel.sock")},
    {"SocketPathLiteral", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, Rule::Socket,
     [](Config& c) { c.daemon.socket_path = "~/$s.sock"; }, is("~/$s.sock")},
};

// Names each instance after its case, so case names must stay unique, valid test identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, PathRules, ::testing::ValuesIn(path_cases),
                         [](const auto& info) { return info.param.name; });

// Without HOME and without a password-database entry for the user id (a
// child process switched to an unused uid), there is no configuration file
// and the history lies under the working directory.
TEST(PathRulesWithoutHome, FallBackToWorkingDirectory) {
    // Switching to a user id without an entry needs root, so other runs skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a uid without a password-database entry";
    // Probes upward from an arbitrary start until getpwuid finds no entry, so the child runs as an
    // id the password database does not know.
    uid_t unused = 54321;
    while (::getpwuid(unused))
        ++unused;

    // The child's findings cannot reach the parent's gtest results directly, so it reports them
    // through this pipe as one string of three parts joined by "|".
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child unsets HOME and two XDG variables before dropping root. Exit code 2 means setuid
    // failed and 3 means a short write, and _exit skips the atexit handlers inherited through
    // fork.
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        if (::setuid(unused) != 0)
            ::_exit(2);
        // Whether any configuration path exists, the history path of a default Config, and whether
        // load_default falls back to plain defaults.
        std::string out = Config::default_path() ? "some" : "none";
        out += "|" + Config{}.history_path().native();
        out += "|" + std::string(Config::load_default() == Config{} ? "defaults" : "other");
        ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    // The read loop gets end of file once the child exits, but only because the parent closed its
    // own write end just above; otherwise read would wait forever.
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Without a clean exit the result string cannot be trusted, so this is checked before
    // comparing it.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "none|./stashel/history.json|defaults");
}

// A private configuration directory, and the default logger replaced by
// one that keeps its lines.
class Loading : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place, hence a writable array. The replacement logger runs at
    // trace level with the pattern "%l %v", so it records each level as lines of the form "<level>
    // <message>".
    void SetUp() override {
        char pattern[] = "/tmp/stashel-config-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        use_config_home(root_);
        previous_logger_ = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(log_);
        auto logger = std::make_shared<spdlog::logger>("test", sink);
        logger->set_pattern("%l %v");
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    // Puts the saved logger back before deleting the directory; XDG_CONFIG_HOME is restored when
    // environment_ is destroyed.
    void TearDown() override {
        spdlog::set_default_logger(previous_logger_);
        fs::remove_all(root_);
    }

    // Moves the expected config file under dir and creates its parent directory but not the file;
    // tests may call it again to switch directories.
    void use_config_home(const fs::path& dir) {
        environment_.set("XDG_CONFIG_HOME", dir.native());
        file_ = dir / "stashel" / "config.toml";
        fs::create_directories(file_.parent_path());
    }
    // Binary mode keeps the given bytes exactly, invalid UTF-8 included; the temporary stream is
    // flushed and closed at the end of the statement.
    void write(std::string_view text) { std::ofstream(file_, std::ios::binary) << text; }
    std::string log() const { return log_.str(); }

    Environment environment_;
    fs::path root_;
    fs::path file_;

private:
    // Only grows; tests compare it whole or take the part added after a saved length.
    std::ostringstream log_;
    std::shared_ptr<spdlog::logger> previous_logger_;
};

// Loading the named file and loading through the default path must agree, and a successful load
// logs nothing.
TEST_F(Loading, LoadReadsTheNamedFile) {
    write("[history]\nmax_entries = 7\n");
    auto config = Config::load(file_);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->history.max_entries, 7u);
    EXPECT_EQ(Config::load_default(), *config);
    EXPECT_EQ(log(), "");
}

// The cases run in order and build on each other: the third uses remove_all because the second
// left a directory at the file's path. Each one must make load return an error with the exact kind
// and message, and load must never log.
TEST_F(Loading, LoadFailsLoudlyWithoutLogging) {
    struct Case {
        std::function<void()> prepare;
        Error::Kind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { fs::remove(file_); }, Error::Kind::Io, "IO error: No such file or directory (os error 2)"},
        {[&] { fs::remove(file_), fs::create_directory(file_); }, Error::Kind::Io,
         "IO error: Is a directory (os error 21)"},
        {[&] { fs::remove_all(file_), write("a = \"\xe9\"\n"); }, Error::Kind::Io,
         "IO error: Invalid or incomplete multibyte or wide character (os error 84)"},
        {[&] { write("history = 5\n"); }, Error::Kind::TomlParse,
         "TOML parse error: TOML parse error at line 1, column 11\n"
         "  |\n"
         "1 | history = 5\n"
         "  |           ^\n"
         "invalid type: integer `5`, expected struct HistoryConfig\n"},
    };
    for (const Case& c : cases) {
        c.prepare();
        auto config = Config::load(file_);
        ASSERT_FALSE(config) << c.message;
        EXPECT_EQ(config.error().kind(), c.kind);
        EXPECT_EQ(config.error().message(), c.message);
    }
    EXPECT_EQ(log(), "");
}

// A missing file, a dangling symlink and an unreadable directory all count as no file: defaults
// and no warning. Permissions are restored at the end so TearDown's remove_all can delete the
// directory.
TEST_F(Loading, LoadDefaultWithoutFileIsSilent) {
    EXPECT_EQ(Config::load_default(), Config{});
    fs::create_symlink(root_ / "nowhere", file_);
    EXPECT_EQ(Config::load_default(), Config{});
    fs::remove(file_);
    fs::permissions(file_.parent_path(), fs::perms::none);
    EXPECT_EQ(Config::load_default(), Config{});
    fs::permissions(file_.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(log(), "");
}

// Unlike load, load_default logs each failure as a single warning line that quotes the path, and
// still returns defaults. Comparing only the log text added during each case proves the warning
// appears exactly once.
TEST_F(Loading, LoadDefaultWarnsOnceAndUsesDefaults) {
    struct Case {
        std::function<void()> prepare;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[&] { fs::create_directory(file_); }, "IO error: Is a directory (os error 21)"},
        {[&] { fs::remove(file_), write("\xff\xfe"); },
         "IO error: Invalid or incomplete multibyte or wide character (os error 84)"},
        {[&] { write("[behavior]\nmin_length = -3\n"); },
         "TOML parse error: TOML parse error at line 2, column 14\n"
         "  |\n"
         "2 | min_length = -3\n"
         "  |              ^^\n"
         "invalid value: integer `-3`, expected an unsigned integer\n"},
    };
    for (const Case& c : cases) {
        c.prepare();
        std::string before = log();
        EXPECT_EQ(Config::load_default(), Config{});
        EXPECT_EQ(log().substr(before.size()),
                  "warning Failed to load config from \"" + file_.native() + "\": " + c.error + "\n");
    }
}

TEST_F(Loading, WarningQuotesThePath) {
    use_config_home(root_ / "a \"b\"\\c\nd");
    write("daemon = []\nhistory = 1\n");
    EXPECT_EQ(Config::load_default(), Config{});
    std::string quoted = "\"" + root_.native() + "/a \\\"b\\\"\\\\c\\nd/stashel/config.toml\"";
    EXPECT_EQ(log(), "warning Failed to load config from " + quoted +
                         ": TOML parse error: TOML parse error at line 2, column 11\n"
                         "  |\n"
                         "2 | history = 1\n"
                         "  |           ^\n"
                         "invalid type: integer `1`, expected struct HistoryConfig\n\n");
}

} // namespace
} // namespace stashel::config
