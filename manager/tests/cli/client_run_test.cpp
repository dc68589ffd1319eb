// The `stashel` program run as a whole: exit statuses, the error report, the
// logging filter, output into a closed pipe, and every client subcommand
// against a fake daemon and against a real one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../ipc/fake_daemon.hpp"
#include "daemon_process.hpp"
#include "temp_dir.hpp"

namespace stashel {
namespace {

using testing::DaemonProcess;
using testing::FakeDaemon;

// Result of one run of the program. The status also stays -1 when posix_spawn itself fails,
// because it is only overwritten after a successful spawn.
struct Outcome {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

// Reads the whole memory file from its start, whatever its current offset is. The child's writes
// moved the shared offset to the end, so pread is given an explicit offset equal to the bytes
// already gathered. For example, 100000 bytes arrive as 65536, then 34464, then a 0 that ends the
// loop. An error (-1) also ends the loop.
std::string read_back(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Runs the program with `input` on standard input; with `closed_stdout` its
// standard output is a pipe whose reader has already gone.
Outcome run_program(std::vector<std::string> args, const std::vector<std::string>& environment,
                std::string_view input = {}, bool closed_stdout = false) {
    // The program path becomes argv[0] and is also the path posix_spawn executes, so no PATH
    // search takes place.
    args.insert(args.begin(), DaemonProcess::default_program().string());
    // argv and envp hold pointers into the strings of args and env. Those vectors must not change
    // or go away until posix_spawn returns. env is a copy because the caller's environment is
    // const.
    std::vector<char*> argv, envp;
    for (auto& arg : args)
        argv.push_back(arg.data());
    // Both arrays must end with a null pointer for posix_spawn.
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps these descriptors out of the child except as the dup2 targets. A
    // descriptor made by dup2 does not carry the flag, so standard input, output and error survive
    // the exec.
    int in = ::memfd_create("in", MFD_CLOEXEC);
    int out = ::memfd_create("out", MFD_CLOEXEC);
    int err = ::memfd_create("err", MFD_CLOEXEC);
    // The input is written and then rewound so the child reads it from the first byte. Empty input
    // gives the child an immediate end of file.
    EXPECT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::lseek(in, 0, SEEK_SET);
    int pipe_fds[2] = {-1, -1};
    // The read end is closed before the spawn, so every write the child makes to standard output
    // fails. The out memory file then stays empty.
    if (closed_stdout) {
        EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        ::close(pipe_fds[0]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    // With a closed pipe, the out memory file is still created and read back, but only as an empty
    // string.
    posix_spawn_file_actions_adddup2(&actions, closed_stdout ? pipe_fds[1] : out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = -1;
    Outcome run;
    // The environment passed is the whole environment of the child; nothing is inherited from the
    // test process.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A death by signal maps to -1, so a run killed by SIGPIPE fails any expectation of status
        // 1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = read_back(out);
    run.err = read_back(err);
    // pipe_fds[1] stays -1 unless closed_stdout was set, and the fd >= 0 check skips it.
    // pipe_fds[0] was already closed before the spawn.
    for (int fd : {in, out, err, pipe_fds[1]})
        if (fd >= 0)
            ::close(fd);
    return run;
}

// A private XDG environment without a display or a daemon.
class ClientRun : public ::testing::Test {
protected:
    // Each test gets a fresh temporary root holding the runtime and config directories, including
    // config/stashel, where a default configuration file can be placed. The data directory is only
    // named, not created.
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        std::filesystem::create_directories(root / "runtime");
        std::filesystem::create_directories(root / "config" / "stashel");
        // HOME and the XDG variables all point inside the root. No DISPLAY is given, so the client
        // cannot find any daemon outside this test.
        environment = {"XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                       "XDG_CONFIG_HOME=" + (root / "config").string(),
                       "XDG_DATA_HOME=" + (root / "data").string(), "HOME=" + root.string(), "NO_COLOR=1"};
    }

    // Extra variables are appended after the base ones rather than replacing them.
    Outcome run(std::vector<std::string> args, std::string_view input = {}, std::vector<std::string> extra_env = {}) {
        auto env = environment;
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return run_program(std::move(args), env, input);
    }

    // A configuration file that points the client at `daemon`.
    std::string config_for(const FakeDaemon& daemon) {
        // Every call writes the same file, fake.toml, so only the last daemon passed is
        // configured. The socket path is written raw between quotes, so it must not contain a
        // quote or a backslash.
        auto path = root / "fake.toml";
        std::ofstream(path) << "[daemon]\nsocket_path = \"" << daemon.socket_path().string() << "\"\n";
        return path.string();
    }

    // Declared before root, so temp is built first and root can bind to its path.
    testing::TempDir temp{"stashel-run"};
    const std::filesystem::path& root = temp.path();
    std::vector<std::string> environment;
};

// The first element spells out the vector type so that the remaining braced lists deduce to the
// same type. Each subcommand, including the JSON form, gives one error line and an empty standard
// output.
TEST_F(ClientRun, NoDaemonIsOneLineAndStatusOne) {
    for (auto args : {std::vector<std::string>{"status"}, {"status", "--json"}, {"stop"}, {"copy", "x"}}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: daemon not running\n");
        EXPECT_EQ(r.out, "");
    }
}

// A missing file given with --config is not skipped. The report lists its chain of causes,
// numbered from 0.
TEST_F(ClientRun, MissingConfigFileIsTheFullReport) {
    Outcome r = run({"--config", (root / "missing.toml").string(), "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Failed to load config\n\nCaused by:\n"
                     "    0: IO error: No such file or directory (os error 2)\n"
                     "    1: No such file or directory (os error 2)\n");
    EXPECT_EQ(r.out, "");
}

// The config ends in an unterminated table header, so parsing fails although it names a live
// socket. The -c option given after the subcommand is accepted.
TEST_F(ClientRun, UnparsableConfigFileStopsBeforeAnyConnection) {
    FakeDaemon daemon("{\"success\":true}\n");
    auto path = root / "bad.toml";
    std::ofstream(path) << "[daemon]\nsocket_path = \"" << daemon.socket_path().string() << "\"\n[[oops\n";
    Outcome r = run({"status", "-c", path.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: Failed to load config\n\nCaused by:\n    0: TOML parse error: ")) << r.err;
    // Nothing connected: reach the fake daemon once so it can finish.
    Outcome served = run({"status", "-c", config_for(daemon)});
    EXPECT_EQ(served.status, 0);
    EXPECT_EQ(daemon.request(), "{\"command\":\"status\"}\n");
}

// Extra environment, whether -v is put before the subcommand, and whether the WARN line is
// expected on standard output.
struct FilterCase {
    std::string name;
    std::vector<std::string> env;
    bool verbose;
    bool warns;
};

class LogFilter : public ClientRun, public ::testing::WithParamInterface<FilterCase> {};

// A broken default configuration is reported by a WARN line on standard
// output and the subcommand goes on; whether the line shows is up to the filter.
TEST_P(LogFilter, DecidesWhetherTheWarningShows) {
    // The file sits at the default path under XDG_CONFIG_HOME, so no --config is given. The run
    // still reaches the daemon lookup and fails with no daemon.
    std::ofstream(root / "config" / "stashel" / "config.toml") << "[[broken\n";
    std::vector<std::string> args = {"status"};
    if (GetParam().verbose)
        args.insert(args.begin(), "-v");
    Outcome r = run(args, {}, GetParam().env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: daemon not running\n");
    // Only the presence of the warning text on standard output is checked, not its level or
    // format.
    EXPECT_EQ(r.out.find("Failed to load config from") != std::string::npos, GetParam().warns) << r.out;
}

// Per these cases, a valid SPDLOG_LEVEL overrides -v, whether it is a level, a logger=level pair
// or an upper-case level. A value that is invalid, even only in part, or empty is ignored as a
// whole, and the warning shows again.
INSTANTIATE_TEST_SUITE_P(
    ClientRun, LogFilter,
    ::testing::ValuesIn(std::vector<FilterCase>{
        {"Default", {}, false, true},
        {"Verbose", {}, true, true},
        {"ValidFilterWins", {"SPDLOG_LEVEL=error"}, false, false},
        {"ValidFilterWinsOverVerbose", {"SPDLOG_LEVEL=error"}, true, false},
        {"LoggerFilter", {"SPDLOG_LEVEL=stashel=off"}, true, false},
        {"UpperCaseLevel", {"SPDLOG_LEVEL=ERROR"}, false, false},
        {"InvalidFilterIgnored", {"SPDLOG_LEVEL=loud"}, false, true},
        {"PartlyInvalidFilterIgnored", {"SPDLOG_LEVEL=error,stashel=loud"}, true, true},
        {"EmptyFilterIgnored", {"SPDLOG_LEVEL="}, false, true},
    }),
    [](const auto& info) { return info.param.name; });

// Without arguments, help goes to standard error with status 2. -V prints the version to standard
// output with status 0. A non-numeric id for select is a usage error with status 2 that points to
// --help.
TEST_F(ClientRun, ParserStatusesAndStreams) {
    Outcome none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("X11 clipboard manager with history support"), std::string::npos);
    Outcome version = run({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "stashel 0.1.0\n");
    Outcome bad = run({"select", "x"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("--help"), std::string::npos);
}

// Help and version written into a pipe without a reader end with 1 and nothing on standard error.
TEST_F(ClientRun, OutputIntoAClosedPipeEndsQuietlyWithOne) {
    for (auto args : {std::vector<std::string>{"--version"}, {"--help"}, {"help", "history"}}) {
        Outcome r = run_program(args, environment, {}, true);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "");
    }
    std::string rows;
    for (int i = 0; i < 2000; ++i)
        rows += R"({"id":)" + std::to_string(i) +
                R"(,"preview":"p","content_type":"text","size":1,"timestamp":"2026-01-01T00:00:00+00:00","pinned":false},)";
    // Removes the comma after the last object, so the 2000 rows form a valid JSON array.
    rows.pop_back();
    FakeDaemon daemon("{\"success\":true,\"data\":[" + rows + "]}\n");
    // A history reply of 2000 rows must also fail quietly with 1 when its table cannot be written.
    Outcome r = run_program({"history", "-c", config_for(daemon)}, environment, {}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// One run against a fake daemon that answers with reply. The request is compared byte for byte,
// including its final newline.
struct FakeCase {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string reply;
    std::string request;  // what the fake daemon must receive
    Outcome expected;
};

class AgainstFakeDaemon : public ClientRun, public ::testing::WithParamInterface<FakeCase> {};

// The config is appended in --config=path form after the subcommand's own arguments.
TEST_P(AgainstFakeDaemon, SendsAndPrints) {
    const FakeCase& c = GetParam();
    FakeDaemon daemon(c.reply);
    ASSERT_TRUE(daemon.ok());
    auto args = c.args;
    args.push_back("--config=" + config_for(daemon));
    Outcome r = run(args, c.input);
    EXPECT_EQ(daemon.request(), c.request);
    EXPECT_EQ(r.status, c.expected.status);
    EXPECT_EQ(r.out, c.expected.out);
    EXPECT_EQ(r.err, c.expected.err);
}

// Shared replies: a bare success, and a failure that also carries data, which must still be
// treated as a failure.
const std::string ok = "{\"success\":true}\n";
const std::string failure = "{\"success\":false,\"error\":\"the daemon says no\",\"data\":[]}\n";
const std::string failure_line = "Error: the daemon says no\n";
const std::string eof_report = "Error: JSON error: EOF while parsing a value at line 1 column 0\n\nCaused by:\n"
                               "    EOF while parsing a value at line 1 column 0\n";

// The cases show the following. Copy without text reads all of standard input and keeps its final
// newline; with an argument, input is never read. Stop sends quit, and history and search default
// to a limit of 20. An empty reply gives the EOF report, and a second object on the line gives
// trailing characters. A 100000-byte reply line is read whole and printed without an added
// newline. Data of the wrong shape fails with 1.
INSTANTIATE_TEST_SUITE_P(
    ClientRun, AgainstFakeDaemon,
    ::testing::ValuesIn(std::vector<FakeCase>{
        {"CopyFromPipeKeepsTheFinalNewline", {"copy"}, "line\n", ok, "{\"command\":\"copy\",\"text\":\"line\\n\"}\n",
         {0, "", ""}},
        {"CopyFromEmptyInput", {"copy"}, "", ok, "{\"command\":\"copy\",\"text\":\"\"}\n", {0, "", ""}},
        {"CopyArgumentNeverReadsInput", {"copy", "arg"}, "stdin", ok, "{\"command\":\"copy\",\"text\":\"arg\"}\n",
         {0, "", ""}},
        {"StopSendsQuit", {"stop"}, "", ok, "{\"command\":\"quit\"}\n", {0, "", ""}},
        {"ActionFailure", {"delete", "9"}, "", "{\"success\":false,\"error\":\"Entry not found: 9\"}\n",
         "{\"command\":\"delete\",\"id\":9}\n", {1, "", "Error: Entry not found: 9\n"}},
        {"QueryFailure", {"paste"}, "", "{\"success\":false,\"error\":\"Clipboard is empty\"}\n",
         "{\"command\":\"paste\"}\n", {1, "", "Error: Clipboard is empty\n"}},
        {"PasteFailureJson", {"paste", "--json"}, "", failure, "{\"command\":\"paste\"}\n", {1, "", failure_line}},
        {"HistoryFailure", {"history"}, "", failure, "{\"command\":\"history\",\"limit\":20}\n",
         {1, "", failure_line}},
        {"HistoryFailureJson", {"history", "--json"}, "", failure, "{\"command\":\"history\",\"limit\":20}\n",
         {1, "", failure_line}},
        {"ListPinnedFailure", {"list-pinned"}, "", failure, "{\"command\":\"list_pinned\"}\n", {1, "", failure_line}},
        {"ListPinnedFailureJson", {"list-pinned", "--json"}, "", failure, "{\"command\":\"list_pinned\"}\n",
         {1, "", failure_line}},
        {"SearchFailure", {"search", "q"}, "", failure, "{\"command\":\"search\",\"query\":\"q\",\"limit\":20}\n",
         {1, "", failure_line}},
        {"SearchFailureJson", {"search", "--json", "q"}, "", failure,
         "{\"command\":\"search\",\"query\":\"q\",\"limit\":20}\n", {1, "", failure_line}},
        {"StatusFailure", {"status"}, "", failure, "{\"command\":\"status\"}\n", {1, "", failure_line}},
        {"StatusFailureJson", {"status", "--json"}, "", failure, "{\"command\":\"status\"}\n", {1, "", failure_line}},
        {"ClosedWithoutReply", {"history"}, "", "", "{\"command\":\"history\",\"limit\":20}\n", {1, "", eof_report}},
        {"TwoObjectsOnALine", {"status"}, "", "{\"success\":true} {\"success\":true}\n",
         "{\"command\":\"status\"}\n",
         {1, "",
          "Error: JSON error: trailing characters at line 1 column 18\n\nCaused by:\n"
          "    trailing characters at line 1 column 18\n"}},
        {"HundredKilobyteLine", {"paste"}, "",
         "{\"success\":true,\"data\":{\"id\":1,\"content_type\":\"text\",\"text\":\"" + std::string(100'000, 'k') +
             "\"}}\n",
         "{\"command\":\"paste\"}\n", {0, std::string(100'000, 'k'), ""}},
        {"DataThatDoesNotDecode", {"history", "-l", "3"}, "", "{\"success\":true,\"data\":{}}\n",
         "{\"command\":\"history\",\"limit\":3}\n", {1, "", "Error: invalid type: map, expected a sequence\n"}},
    }),
    [](const auto& info) { return info.param.name; });

// No daemon runs here, yet the UTF-8 error rather than "daemon not running" is reported, so input
// is read and checked before any connection is tried.
TEST_F(ClientRun, CopyOfInputThatIsNotUtf8SendsNothing) {
    Outcome r = run({"copy"}, "\xc3\x28");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: stream did not contain valid UTF-8\n");
}

// A real daemon under a private Xvfb, driven through every client subcommand.
class AgainstDaemon : public ::testing::Test {
protected:
    // The daemon must be prepared and started. Its captured output and errors are printed when
    // either step fails.
    void SetUp() override {
        ASSERT_TRUE(daemon.ok()) << daemon.failure();
        ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    }

    Outcome run(std::vector<std::string> args, std::string_view input = {}) {
        // The daemon's child environment is used so the client finds that daemon's socket.
        return run_program(std::move(args), daemon.child_environment(), input);
    }

    // The ids of the history, newest first, from its JSON form.
    std::vector<std::uint64_t> ids() {
        // Parses the JSON history and takes each entry's id. at throws if an entry has no id.
        Outcome r = run({"history", "--json"});
        EXPECT_EQ(r.status, 0);
        std::vector<std::uint64_t> result;
        for (const auto& entry : nlohmann::json::parse(r.out))
            result.push_back(entry.at("id").get<std::uint64_t>());
        return result;
    }

    DaemonProcess daemon;
};

void expect_run(const Outcome& r, int status, std::string_view out, std::string_view err) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

// All steps share one daemon, so their order matters: the empty checks come first, and each later
// step relies on the state left by the earlier ones.
TEST_F(AgainstDaemon, EverySubcommand) {
    expect_run(run({"paste"}), 1, "", "Error: Clipboard is empty\n");
    expect_run(run({"history"}), 0, "", "");
    expect_run(run({"history", "--json"}), 0, "[]\n", "");
    expect_run(run({"copy", "hello"}), 0, "", "");
    expect_run(run({"copy"}, "piped line\n"), 0, "", "");
    expect_run(run({"paste"}), 0, "piped line\n", "");

    auto history = ids();
    ASSERT_EQ(history.size(), 2u);
    // The history is newest first, so after the two copies, index 1 is the "hello" entry.
    std::uint64_t hello = history[1];
    Outcome rows = run({"history"});
    EXPECT_EQ(rows.status, 0);
    EXPECT_TRUE(std::regex_match(rows.out, std::regex(R"(  *\d+ \|     text \| piped line.*\n  *\d+ \|     text \| hello\n)")))
        << rows.out;
    Outcome limited = run({"history", "-l", "1"});
    // -l 1 limits the table to a single row.
    EXPECT_EQ(std::count(limited.out.begin(), limited.out.end(), '\n'), 1);

    // Pinning makes the row start with "*", as the list-pinned and search patterns show.
    expect_run(run({"pin", std::to_string(hello)}), 0, "", "");
    Outcome pinned = run({"list-pinned"});
    EXPECT_EQ(pinned.status, 0);
    EXPECT_TRUE(std::regex_match(pinned.out, std::regex(R"(\* *\d+ \|     text \| hello\n)"))) << pinned.out;
    // The upper-case query finds the lower-case entry.
    Outcome found = run({"search", "HEL"});
    EXPECT_EQ(found.status, 0);
    EXPECT_TRUE(std::regex_match(found.out, std::regex(R"(\* *\d+ \|     text \| hello\n)"))) << found.out;
    Outcome found_json = run({"search", "nothing like it", "--json"});
    expect_run(found_json, 0, "[]\n", "");

    Outcome status = run({"status"});
    EXPECT_EQ(status.status, 0);
    // Ownership of the clipboard may go either way under the display, so both values are accepted.
    EXPECT_TRUE(std::regex_match(status.out, std::regex("History entries: 2\nPinned entries:  1\n"
                                                        "Owns clipboard:  (true|false)\nWatch PRIMARY:   true\n"
                                                        "Uptime:          \\d+s\nCurrent:         piped line.*\n")))
        << status.out;
    Outcome status_json = run({"status", "--json"});
    EXPECT_EQ(status_json.status, 0);
    EXPECT_EQ(nlohmann::json::parse(status_json.out).at("history_count"), 2);

    // An id that does not exist fails each action with 1, and the message names the id.
    for (const char* action : {"select", "delete", "pin", "unpin"}) {
        Outcome missing = run({action, "999999"});
        EXPECT_EQ(missing.status, 1) << action;
        EXPECT_EQ(missing.out, "");
        EXPECT_TRUE(missing.err.starts_with("Error: ")) << missing.err;
        EXPECT_NE(missing.err.find("999999"), std::string::npos) << missing.err;
    }

    expect_run(run({"unpin", std::to_string(hello)}), 0, "", "");
    expect_run(run({"select", std::to_string(hello)}), 0, "", "");
    // Selecting makes hello current again, and paste prints it with no newline added, because the
    // copied text had none.
    expect_run(run({"paste"}), 0, "hello", "");
    expect_run(run({"delete", std::to_string(hello)}), 0, "", "");
    EXPECT_EQ(ids().size(), 1u);
    // After the last clear, the history prints nothing.
    expect_run(run({"reload"}), 0, "", "");
    expect_run(run({"clear"}), 0, "", "");
    expect_run(run({"clear-history", "--keep-pinned"}), 0, "", "");
    expect_run(run({"clear-history"}), 0, "", "");
    expect_run(run({"history"}), 0, "", "");

    // stop must end the daemon with a successful exit, after which the client finds no daemon.
    expect_run(run({"stop"}), 0, "", "");
    auto ended = daemon.wait_exit();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->success());
    expect_run(run({"status"}), 1, "", "Error: daemon not running\n");
}

TEST_F(AgainstDaemon, PasteOfAnImageShowsOnlyTheNotice) {
    // A 1x1 PNG.
    const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    // The image is stored by a request sent straight to the daemon, not through the client.
    auto reply = daemon.request(R"({"command":"copy_image","data":")" + png + R"(","mime_type":"image/png"})");
    ASSERT_TRUE(reply.has_value());
    ASSERT_NE(reply->find("\"success\":true"), std::string::npos) << *reply;
    // A plain paste of an image writes only a notice to standard error and still succeeds. With
    // --json, the base64 data is returned unchanged.
    expect_run(run({"paste"}), 0, "", "[Image content - use --json to get base64 data]\n");
    Outcome json = run({"paste", "--json"});
    EXPECT_EQ(json.status, 0);
    auto data = nlohmann::json::parse(json.out);
    EXPECT_EQ(data.at("image_data"), png);
    EXPECT_EQ(data.at("content_type"), "image");
    Outcome rows = run({"history"});
    // The type column reads image for this entry.
    EXPECT_TRUE(std::regex_match(rows.out, std::regex(R"(  *\d+ \|    image \| .*\n)"))) << rows.out;
}

// 50 entries with about 90 bytes of text each give a history table that cannot be written into the
// closed pipe.
TEST_F(AgainstDaemon, OutputIntoAClosedPipeEndsQuietlyWithOne) {
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(run({"copy", "entry " + std::to_string(i) + std::string(80, 'x')}).status, 0);
    Outcome r = run_program({"history", "--limit", "50"}, daemon.child_environment(), {}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// One run on a fresh daemon with an empty history, with its expected result.
struct DaemonCase {
    std::string name;
    std::vector<std::string> args;
    Outcome expected;
};

// Every reply that reports failure ends the run with 1, for a query as for an
// action and with --json as without; the queries that succeed end with 0.
class OnAnEmptyHistory : public AgainstDaemon, public ::testing::WithParamInterface<DaemonCase> {};

// Each case starts a new daemon, so the history is empty for every case.
TEST_P(OnAnEmptyHistory, AFailureReplyEndsWithOne) {
    const DaemonCase& c = GetParam();
    expect_run(run(c.args), c.expected.status, c.expected.out, c.expected.err);
}

INSTANTIATE_TEST_SUITE_P(ClientRun, OnAnEmptyHistory,
                         ::testing::ValuesIn(std::vector<DaemonCase>{
                             {"Paste", {"paste"}, {1, "", "Error: Clipboard is empty\n"}},
                             {"PasteJson", {"paste", "--json"}, {1, "", "Error: Clipboard is empty\n"}},
                             {"Select", {"select", "5"}, {1, "", "Error: Entry 5 not found\n"}},
                             {"Delete", {"delete", "5"}, {1, "", "Error: Entry 5 not found\n"}},
                             {"Pin", {"pin", "5"}, {1, "", "Error: Entry 5 not found\n"}},
                             {"Unpin", {"unpin", "5"}, {1, "", "Error: Entry 5 not found\n"}},
                             {"History", {"history"}, {0, "", ""}},
                             {"HistoryJson", {"history", "--json"}, {0, "[]\n", ""}},
                             {"ListPinned", {"list-pinned"}, {0, "", ""}},
                             {"SearchJson", {"search", "x", "--json"}, {0, "[]\n", ""}},
                         }),
                         [](const auto& info) { return info.param.name; });

// A run with a flag that was given a value.
struct FlagCase {
    std::string name;
    std::vector<std::string> args;
    std::string flag;  // as the error names it
};

// A flag given a value is a usage error and nothing reaches the daemon: its
// history of a pinned and an unpinned entry stays as it was, and it runs on.
class FlagWithAValue : public AgainstDaemon, public ::testing::WithParamInterface<FlagCase> {};

// A pinned "kept" entry and an unpinned "loose" entry are set up, and their JSON form is captured
// before the bad run.
TEST_P(FlagWithAValue, IsAUsageErrorAndSendsNothing) {
    ASSERT_EQ(run({"copy", "kept"}).status, 0);
    auto kept = ids();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(run({"pin", std::to_string(kept[0])}).status, 0);
    ASSERT_EQ(run({"copy", "loose"}).status, 0);
    Outcome before = run({"history", "--json"});

    const FlagCase& c = GetParam();
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The report starts with the flag's name and usage, and ends with the hint to use --help.
    EXPECT_TRUE(r.err.starts_with("error: " + c.flag + " was given a disallowed flag override\n\nUsage: stashel"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("\nRun with --help for more information.\n")) << r.err;

    Outcome after = run({"history", "--json"});
    EXPECT_EQ(after.status, 0) << after.err;
    // The same JSON afterwards shows nothing changed, and the daemon still answers.
    EXPECT_EQ(after.out, before.out);
}

// Per these cases, even the values true and empty are refused. Global flags are refused before or
// after the subcommand, and so is daemon --foreground.
INSTANTIATE_TEST_SUITE_P(
    ClientRun, FlagWithAValue,
    ::testing::ValuesIn(std::vector<FlagCase>{
        {"KeepPinnedNo", {"clear-history", "--keep-pinned=no"}, "--keep-pinned"},
        {"KeepPinnedEmpty", {"clear-history", "--keep-pinned="}, "--keep-pinned"},
        {"KeepPinnedTrue", {"clear-history", "--keep-pinned=true"}, "--keep-pinned"},
        {"VerboseOnAnAction", {"clear-history", "--verbose=1"}, "--verbose"},
        {"VerboseBeforeTheSubcommand", {"--verbose=1", "copy", "new"}, "--verbose"},
        {"VerboseEmpty", {"stop", "--verbose="}, "--verbose"},
        {"JsonFalse", {"status", "--json=false"}, "--json"},
        {"JsonEmpty", {"history", "--json="}, "--json"},
        {"JsonTrue", {"paste", "--json=true"}, "--json"},
        {"VersionFalse", {"--version=false", "stop"}, "--version"},
        {"HelpNo", {"stop", "--help=no"}, "--help"},
        {"ForegroundNo", {"daemon", "--foreground=no"}, "--foreground"},
    }),
    [](const auto& info) { return info.param.name; });

// Where it is an option's value or follows "--", such a text is taken as it is.
TEST_F(AgainstDaemon, FlagWithAValueAfterTheMarkerIsText) {
    // Text after "--" is copied as it is and comes back unchanged from paste.
    expect_run(run({"copy", "--", "--keep-pinned=no"}), 0, "", "");
    expect_run(run({"paste"}), 0, "--keep-pinned=no", "");
    // Searching for the text "--keep-pinned=" finds the one entry that contains it.
    Outcome found = run({"search", "--json", "--", "--keep-pinned="});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(nlohmann::json::parse(found.out).size(), 1u) << found.out;
    // "--json=false" is taken as the value of -c, so the client tries to load a config file by
    // that name and fails.
    Outcome config = run({"-c", "--json=false", "status"});
    EXPECT_EQ(config.status, 1);
    EXPECT_TRUE(config.err.starts_with("Error: Failed to load config\n")) << config.err;
}

// Started with --foreground, the daemon still serves status and stops with a successful exit.
TEST(DaemonRole, ForegroundFlagChangesNothing) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start({"--foreground"})) << daemon.output() << daemon.errors();
    Outcome status = run_program({"status"}, daemon.child_environment());
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(status.out.starts_with("History entries: 0\n")) << status.out;
    expect_run(run_program({"stop"}, daemon.child_environment()), 0, "", "");
    auto ended = daemon.wait_exit();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->success());
}

} // namespace
} // namespace stashel
