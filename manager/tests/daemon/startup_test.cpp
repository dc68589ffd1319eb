// `stashel daemon` refusing to start, or to save, because of a file in its
// way or another daemon in its runtime directory: what the user is told, and
// that the file in the way is kept.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_process.hpp"
#include "dead_pid.hpp"
#include "file_text.hpp"

namespace stashel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::dead_pid;
using testing::read_file;
using testing::SimultaneousDaemons;

// The report on standard error of a start that failed with an error of two
// causes: the wrapped system or reader error, then the line naming the file.
std::string two_cause_report(const std::string& message, const std::string& wrapped, const std::string& file_line) {
    return fmt::format("Error: {}\n\nCaused by:\n    0: {}\n    1: {}\n", message, wrapped, file_line);
}

struct OccupantCase {
    std::string name;
    void (*plant)(const fs::path& path);
    std::string kind;  // as the report names it
};

class SocketOccupantTest : public ::testing::TestWithParam<OccupantCase> {};

TEST_P(SocketOccupantTest, TheReportNamesTheFileInTheWayWhichStays) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    const fs::path socket = daemon.socket_path();
    GetParam().plant(socket);
    const auto before = fs::symlink_status(socket).type();

    auto refused = daemon.run({"daemon"});
    EXPECT_EQ(refused.status.code, 1) << refused.out;
    EXPECT_EQ(refused.err, two_cause_report("IO error: Address already in use (os error 98)",
                                            "Address already in use (os error 98)",
                                            fmt::format("\"{}\" is {}, not a socket that stashel left, so it is "
                                                        "kept: move it away or choose another socket_path",
                                                        socket.string(), GetParam().kind)));
    EXPECT_EQ(fs::symlink_status(socket).type(), before);
    if (before == fs::file_type::regular) {
        EXPECT_EQ(read_file(socket), "notes\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Occupants, SocketOccupantTest,
    ::testing::ValuesIn(std::vector<OccupantCase>{
        {"Directory", [](const fs::path& path) { fs::create_directory(path); }, "a directory"},
        {"SymbolicLink",
         [](const fs::path& path) { fs::create_symlink(path.parent_path() / "elsewhere.sock", path); },
         "a symbolic link"},
        {"RegularFile", [](const fs::path& path) { std::ofstream(path) << "notes\n"; }, "a regular file"},
    }),
    [](const auto& info) { return info.param.name; });

TEST(HistoryStartupTest, ACorruptHistoryFileIsNamedAndKept) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    const fs::path history = daemon.history_file();
    fs::create_directories(history.parent_path());
    std::ofstream(history) << "[";

    auto refused = daemon.run({"daemon"});
    EXPECT_EQ(refused.status.code, 1) << refused.out;
    EXPECT_EQ(refused.err, two_cause_report("JSON error: EOF while parsing a list at line 1 column 1",
                                            "EOF while parsing a list at line 1 column 1",
                                            "in the history file \"" + history.string() + "\", which is left as it is"));
    EXPECT_EQ(read_file(history), "[");
}

// persist_path in a directory shared like /tmp, where another user planted
// a link to a file of their choosing that does not exist yet: the daemon
// runs, but its saves fail naming the link, and nothing is created.
TEST(HistoryStartupTest, AnotherUsersLinkInASharedDirectoryIsNotSavedThrough) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's link needs root";
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    const fs::path shared = daemon.root() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path chosen = daemon.root() / "chosen.json";
    const fs::path link = shared / "history.json";
    fs::create_symlink(chosen, link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    daemon.write_config("[history]\npersist_path = \"" + link.string() + "\"\n");

    const std::string refusal =
        fmt::format("IO error: not following the symbolic link \"{}\": it belongs to uid 65534, neither to this user "
                    "nor to the owner of its sticky, world-writable directory",
                    link.string());
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    // The save right after start-up fails, and the daemon goes on.
    EXPECT_TRUE(daemon.wait_for_output("Error saving history: " + refusal)) << daemon.output();
    EXPECT_TRUE(daemon.request(R"({"command":"status"})").has_value());

    EXPECT_EQ(daemon.request(R"({"command":"quit"})"), R"({"success":true})");
    auto status = daemon.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(daemon.errors().find("Error: " + refusal + "\n"), std::string::npos) << daemon.errors();
    EXPECT_FALSE(fs::exists(fs::symlink_status(chosen)));
    EXPECT_TRUE(fs::is_symlink(link));
}

// A history file the load must not read: the start is refused naming it,
// before anything is created or written through it.
struct UnreadableHistoryCase {
    std::string name;
    bool needs_root;
    // Puts the thing at the history path (under root, for a shared directory);
    // what the report's first line says, and the path its last line names.
    std::pair<std::string, fs::path> (*plant)(const DaemonProcess& daemon);
};

void PrintTo(const UnreadableHistoryCase& c, std::ostream* out) { *out << c.name; }

class UnreadableHistoryTest : public ::testing::TestWithParam<UnreadableHistoryCase> {};

TEST_P(UnreadableHistoryTest, TheStartIsRefusedNamingTheFileAndNothingIsWrittenThrough) {
    if (GetParam().needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "planting another user's link needs root";
    DaemonProcess::Options options;
#ifndef __SANITIZE_ADDRESS__
    // Reading /dev/zero would grow without end: the bound makes it fail.
    options.limits = {{RLIMIT_AS, rlim_t{3} << 29}};
#endif
    DaemonProcess daemon(options);
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    const auto [message, history] = GetParam().plant(daemon);
    const auto before = fs::symlink_status(history).type();

    auto refused = daemon.run({"daemon"}, {}, 10s);
    EXPECT_TRUE(refused.status.exited) << "signal " << refused.status.signal << "\n" << refused.out;
    EXPECT_EQ(refused.status.code, 1) << refused.out;
    EXPECT_EQ(refused.err, two_cause_report("IO error: " + message, message,
                                            "in the history file \"" + history.string() + "\", which is left as it is"));
    EXPECT_EQ(fs::symlink_status(history).type(), before);
    EXPECT_EQ(refused.out.find("Saving history"), std::string::npos) << refused.out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableHistoryTest,
    ::testing::ValuesIn(std::vector<UnreadableHistoryCase>{
        // Another user's link in a directory shared like /tmp, to that
        // user's own history: the saves would refuse it, so the load does.
        {"AnotherUsersLinkToTheirHistory", true,
         [](const DaemonProcess& daemon) {
             const fs::path shared = daemon.root() / "shared";
             fs::create_directory(shared);
             ::chmod(shared.c_str(), 01777);
             const fs::path theirs = daemon.root() / "theirs.json";
             std::ofstream(theirs) << R"([{"id":1,"content":{"type":"text","text":"theirs"},"timestamp":0,"hash":"h"}])";
             ::chown(theirs.c_str(), 65534, 65534);
             const fs::path link = shared / "history.json";
             fs::create_symlink(theirs, link);
             ::lchown(link.c_str(), 65534, 65534);
             daemon.write_config("[history]\npersist_path = \"" + link.string() + "\"\n");
             return std::pair{fmt::format("not following the symbolic link \"{}\": it belongs to uid 65534, neither "
                                          "to this user nor to the owner of its sticky, world-writable directory",
                                          link.string()),
                              link};
         }},
        {"Fifo", false,
         [](const DaemonProcess& daemon) {
             const fs::path history = daemon.history_file();
             fs::create_directories(history.parent_path());
             ::mkfifo(history.c_str(), 0600);
             return std::pair{"\"" + history.string() + "\" is a FIFO, not a regular file", history};
         }},
        {"LinkToDevZero", false,
         [](const DaemonProcess& daemon) {
             const fs::path history = daemon.history_file();
             fs::create_directories(history.parent_path());
             fs::create_symlink("/dev/zero", history);
             return std::pair{std::string("\"/dev/zero\" is a character device, not a regular file"), history};
         }},
    }),
    [](const auto& info) { return info.param.name; });

// One daemon per runtime directory ----------------------------------------

// What a daemon that ended without its orderly stop left in the pid file;
// nothing for no file at all.
struct StaleCase {
    std::string name;
    std::optional<std::string> content;  // "{dead}" stands for a process that has ended
};

void PrintTo(const StaleCase& stale, std::ostream* out) { *out << stale.name; }

void plant(const DaemonProcess& daemon, const StaleCase& stale) {
    std::error_code ec;
    fs::remove(daemon.pid_file(), ec);
    if (!stale.content)
        return;
    std::string content = *stale.content;
    if (content == "{dead}")
        content = std::to_string(dead_pid());
    std::ofstream(daemon.pid_file(), std::ios::binary) << content;
}

std::string another_instance(pid_t pid) {
    return "Error: Another stashel instance is running (PID " + std::to_string(pid) + ")\n";
}

const std::vector<StaleCase> stale_cases = {
    {"DeadPid", "{dead}"},
    {"Text", "abc"},
    {"Empty", ""},
    {"NoFile", std::nullopt},
};

class InstanceTest : public ::testing::TestWithParam<StaleCase> {
protected:
    void SetUp() override {
        if (DaemonProcess::default_program().empty())
            GTEST_SKIP() << "this build has no stashel program";
    }
};

// This process plays a daemon that has taken the instance lock and not yet
// written its pid file, the moment at which another start used to read the
// stale file, remove it and run as well.
TEST_P(InstanceTest, WhileTheLockIsHeldAStartIsRefusedAndLeavesThePidFileAlone) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    plant(daemon, GetParam());
    const std::optional<std::string> before =
        fs::exists(daemon.pid_file()) ? std::optional(read_file(daemon.pid_file())) : std::nullopt;
    const int lock = ::open((daemon.runtime_dir() / "stashel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lock, F_SETLK, &whole), 0);

    auto refused = daemon.run({"daemon"}, {}, 10s);
    ::close(lock);
    EXPECT_TRUE(refused.status.exited) << "signal " << refused.status.signal << "\n" << refused.out;
    EXPECT_EQ(refused.status.code, 1) << refused.out;
    EXPECT_EQ(refused.err, another_instance(::getpid()));
    EXPECT_EQ(fs::exists(daemon.pid_file()) ? std::optional(read_file(daemon.pid_file())) : std::nullopt, before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.socket_path())));
}

// Two daemons released at one instant, round after round: exactly one runs
// and answers, the other is refused naming it, and the pid file names the
// one that runs.
TEST_P(InstanceTest, OfTwoSimultaneousStartsExactlyOneRunsAndAnswers) {
    constexpr int rounds = 25;
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    int both_ran = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        plant(daemon, GetParam());
        SimultaneousDaemons race(daemon, 2);
        ASSERT_TRUE(race.ok());
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::optional<std::string> answer;
        while (!answer && std::chrono::steady_clock::now() < deadline) {
            answer = daemon.request(R"({"command":"status"})", 2s);
            if (!answer)
                std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(answer) << race.errors(0) << race.errors(1);
        // The one refused ends before the other has even connected to X.
        std::optional<std::size_t> refused;
        for (auto until = std::chrono::steady_clock::now() + 5s; !refused && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(2ms))
            for (std::size_t i = 0; i < 2 && !refused; ++i)
                if (race.wait_exit(i, 0ms))
                    refused = i;
        if (!refused) {
            ++both_ran;
            continue;
        }
        const std::size_t runs = 1 - *refused;
        EXPECT_EQ(race.wait_exit(*refused, 0ms)->code, 1);
        EXPECT_EQ(race.errors(*refused), another_instance(race.pid(runs)));
        EXPECT_TRUE(race.running(runs));
        EXPECT_EQ(read_file(daemon.pid_file()), std::to_string(race.pid(runs)));
        EXPECT_EQ(daemon.request(R"({"command":"quit"})"), R"({"success":true})");
        const auto stopped = race.wait_exit(runs, 20s);
        ASSERT_TRUE(stopped);
        EXPECT_TRUE(stopped->success()) << race.errors(runs);
        EXPECT_FALSE(fs::exists(daemon.pid_file()));
    }
    EXPECT_EQ(both_ran, 0) << "rounds in which both daemons kept running, of " << rounds;
}

INSTANTIATE_TEST_SUITE_P(StalePidFiles, InstanceTest, ::testing::ValuesIn(stale_cases),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace stashel::daemon
