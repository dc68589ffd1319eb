// `stashel daemon` refusing to start, or to save, because of a file in its
// way or another daemon in its runtime directory: what the user is told, and
// that the file in the way is kept.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_process.hpp"
#include "dead_pid.hpp"
#include "eventually.hpp"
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

// A history path that the load must not read, or that no save could
// write: the start is refused naming it, before anything is created or
// written through it, rather than a whole session's history being lost at
// the stop.
struct Planted {
    std::string message;  // what the report's first line says
    fs::path history;     // the path its last line names
    fs::path never_created = {};  // where a link leads that must stay empty
};

struct UnreadableHistoryCase {
    std::string name;
    bool needs_root;
    // Puts the thing at the history path (under root, for a shared directory).
    Planted (*plant)(const DaemonProcess& daemon);
};

// persist_path in a directory shared like /tmp, where another user planted
// a link.
fs::path plant_shared_link(const DaemonProcess& daemon, const fs::path& target) {
    const fs::path shared = daemon.root() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path link = shared / "history.json";
    fs::create_symlink(target, link);
    ::lchown(link.c_str(), 65534, 65534);
    daemon.write_config("[history]\npersist_path = \"" + link.string() + "\"\n");
    return link;
}

std::string planted_link_refusal(const fs::path& link) {
    return fmt::format("not following the symbolic link \"{}\": it belongs to uid 65534, neither to this user nor to "
                       "the owner of its sticky, world-writable directory",
                       link.string());
}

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
    const auto [message, history, never_created] = GetParam().plant(daemon);
    const auto before = fs::symlink_status(history).type();

    auto refused = daemon.run({"daemon"}, {}, 10s);
    EXPECT_TRUE(refused.status.exited) << "signal " << refused.status.signal << "\n" << refused.out;
    EXPECT_EQ(refused.status.code, 1) << refused.out;
    EXPECT_EQ(refused.err, two_cause_report("IO error: " + message, message,
                                            "in the history file \"" + history.string() + "\", which is left as it is"));
    EXPECT_EQ(fs::symlink_status(history).type(), before);
    EXPECT_EQ(refused.out.find("Saving history"), std::string::npos) << refused.out;
    if (!never_created.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(never_created)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableHistoryTest,
    ::testing::ValuesIn(std::vector<UnreadableHistoryCase>{
        // Another user's link in a directory shared like /tmp, to that
        // user's own history: the saves would refuse it, so the load does.
        {"AnotherUsersLinkToTheirHistory", true,
         [](const DaemonProcess& daemon) {
             const fs::path theirs = daemon.root() / "theirs.json";
             std::ofstream(theirs) << R"([{"id":1,"content":{"type":"text","text":"theirs"},"timestamp":0,"hash":"h"}])";
             ::chown(theirs.c_str(), 65534, 65534);
             const fs::path link = plant_shared_link(daemon, theirs);
             return Planted{planted_link_refusal(link), link};
         }},
        // To a file of that user's choosing that does not exist yet: every
        // save would refuse it.
        {"AnotherUsersDanglingLink", true,
         [](const DaemonProcess& daemon) {
             const fs::path chosen = daemon.root() / "chosen.json";
             const fs::path link = plant_shared_link(daemon, chosen);
             return Planted{planted_link_refusal(link), link, chosen};
         }},
        {"LinkLoop", false,
         [](const DaemonProcess& daemon) {
             const fs::path history = daemon.history_file();
             fs::create_directories(history.parent_path());
             fs::create_symlink("other.json", history);
             fs::create_symlink("history.json", history.parent_path() / "other.json");
             return Planted{"Too many levels of symbolic links (os error 40)", history};
         }},
        {"Fifo", false,
         [](const DaemonProcess& daemon) {
             const fs::path history = daemon.history_file();
             fs::create_directories(history.parent_path());
             ::mkfifo(history.c_str(), 0600);
             return Planted{"\"" + history.string() + "\" is a FIFO, not a regular file", history};
         }},
        {"LinkToDevZero", false,
         [](const DaemonProcess& daemon) {
             const fs::path history = daemon.history_file();
             fs::create_directories(history.parent_path());
             fs::create_symlink("/dev/zero", history);
             return Planted{"\"/dev/zero\" is a character device, not a regular file", history};
         }},
    }),
    [](const auto& info) { return info.param.name; });

// What the history path is made to lead to while the daemon runs, where
// the save at the stop would once have put a regular file in its place.
struct SaveTargetCase {
    std::string name;
    std::string kind;  // as the report names it
    mode_t type;
    bool (*make)(const fs::path& node);
};

void PrintTo(const SaveTargetCase& c, std::ostream* out) { *out << c.name; }

class SaveTargetTest : public ::testing::TestWithParam<SaveTargetCase> {};

TEST_P(SaveTargetTest, TheStopRefusesTheSaveNamingTheFileAndTheNodeStays) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    const fs::path history = daemon.history_file();
    // The first save comes right after start-up.
    ASSERT_TRUE(testing::eventually([&] { return fs::is_regular_file(fs::symlink_status(history)); }));
    const fs::path node = daemon.root() / "node";
    if (!GetParam().make(node))
        GTEST_SKIP() << "cannot make the node here: " << std::strerror(errno);
    fs::remove(history);
    fs::create_symlink(node, history);
    EXPECT_EQ(daemon.request(R"({"command":"copy","text":"a whole session"})"), R"({"success":true})");

    EXPECT_EQ(daemon.request(R"({"command":"quit"})"), R"({"success":true})");
    auto status = daemon.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1) << daemon.errors();
    const std::string message = "\"" + node.string() + "\" is " + GetParam().kind + ", not a regular file";
    EXPECT_EQ(daemon.errors(), two_cause_report("IO error: " + message, message,
                                                "while saving the history file \"" + history.string() +
                                                    "\", which keeps its previous content"));
    struct stat info {};
    ASSERT_EQ(::lstat(node.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, GetParam().type);
    EXPECT_TRUE(fs::is_symlink(history));
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, SaveTargetTest,
    ::testing::ValuesIn(std::vector<SaveTargetCase>{
        {"Fifo", "a FIFO", S_IFIFO, [](const fs::path& node) { return ::mkfifo(node.c_str(), 0600) == 0; }},
        // The null device's numbers, on a node of the test's own: a save
        // that replaced it would not replace the system's /dev/null.
        {"CharacterDevice", "a character device", S_IFCHR,
         [](const fs::path& node) { return ::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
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

// The process that holds the lock on the file at the path: 0 when none
// does, -1 when there is no file.
pid_t lock_holder(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const int got = ::fcntl(fd, F_GETLK, &whole);
    ::close(fd);
    return got != 0 || whole.l_type == F_UNLCK ? 0 : whole.l_pid;
}

// A daemon stops, and so removes its lock file, at the instant two others
// start, round after round, the moment of the stop swept across the starts,
// and whatever its pid file was made to hold: at most one of the two runs, a
// refused one names a daemon that held the lock, and the one that runs holds
// the lock on the file at the path and is named by the pid file.
TEST_P(InstanceTest, WhileTheRunningDaemonStopsOfTwoStartsAtMostOneRuns) {
    constexpr int rounds = 100;
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    auto answers = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (daemon.request(R"({"command":"status"})", 2s))
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    // The daemon that runs: the set it was started in, and its place there.
    std::unique_ptr<SimultaneousDaemons> running;
    std::size_t runs = 0;
    int raced = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (!running) {
            running = std::make_unique<SimultaneousDaemons>(daemon, 1);
            runs = 0;
            ASSERT_TRUE(running->ok() && answers()) << running->errors(0);
        }
        const pid_t stopping = running->pid(runs);
        plant(daemon, GetParam());
        // The starts come 0 to 9.6 ms after the stop is asked for, one 1.5 ms
        // after the other: the stop falls before both checks, between them
        // or after both.
        const auto first_start = std::chrono::microseconds(round % 25 * 400);
        auto race = std::make_unique<SimultaneousDaemons>(
            daemon, std::vector<SimultaneousDaemons::Launch>{
                        {{"stop"}}, {{"daemon"}, first_start}, {{"daemon"}, first_start + 1500us}});
        ASSERT_TRUE(race->ok());
        const auto stop = race->wait_exit(0, 20s);
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->code, 0) << race->errors(0);
        const auto stopped = running->wait_exit(runs, 20s);
        ASSERT_TRUE(stopped);
        EXPECT_TRUE(stopped->success()) << running->errors(runs);

        // Either start may run; wait for an answer or for both to end.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool answered = false;
        while (!answered && !(race->wait_exit(1, 0ms) && race->wait_exit(2, 0ms)) &&
               std::chrono::steady_clock::now() < deadline) {
            answered = daemon.request(R"({"command":"status"})", 2s).has_value();
            if (!answered)
                std::this_thread::sleep_for(2ms);
        }
        // The refused one ends before the other has even connected to X.
        std::vector<std::size_t> still;
        for (auto until = std::chrono::steady_clock::now() + 5s;;) {
            still.clear();
            for (std::size_t i = 1; i <= 2; ++i)
                if (!race->wait_exit(i, 0ms))
                    still.push_back(i);
            if (still.size() < 2 || std::chrono::steady_clock::now() > until)
                break;
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_LE(still.size(), 1u) << "both started daemons kept running";
        ASSERT_EQ(!still.empty(), answered) << race->errors(1) << race->errors(2);
        const pid_t runner = still.empty() ? -1 : race->pid(still[0]);
        bool refused_by_the_stopping_one = false;
        for (std::size_t i = 1; i <= 2; ++i) {
            if (!still.empty() && still[0] == i)
                continue;
            EXPECT_EQ(race->wait_exit(i, 0ms)->code, 1);
            const std::string told = race->errors(i);
            EXPECT_TRUE(told == another_instance(stopping) || told == another_instance(runner))
                << told << "stopping " << stopping << ", running " << runner;
            refused_by_the_stopping_one |= told == another_instance(stopping);
        }
        if (still.empty()) {
            running.reset();
            continue;
        }
        EXPECT_EQ(read_file(daemon.pid_file()), std::to_string(runner));
        EXPECT_EQ(lock_holder(daemon.lock_file()), runner);
        raced += refused_by_the_stopping_one;
        running = std::move(race);
        runs = still[0];
    }
    // How often the stop fell between the two starts' checks, for the record.
    RecordProperty("rounds_with_one_start_refused_by_the_stopping_daemon_and_one_run", raced);
}

INSTANTIATE_TEST_SUITE_P(StalePidFiles, InstanceTest, ::testing::ValuesIn(stale_cases),
                         [](const auto& info) { return info.param.name; });

// A runtime directory shared by every user, as /tmp is when XDG_RUNTIME_DIR
// is unset: sticky and writable by all. The tests run as root; the other
// user is nobody.
class SharedRuntimeDirectoryTest : public ::testing::Test {
protected:
    static constexpr uid_t nobody = 65534;

    void SetUp() override {
        if (DaemonProcess::default_program().empty())
            GTEST_SKIP() << "this build has no stashel program";
        if (::geteuid() != 0)
            GTEST_SKIP() << "a second user needs root";
        ASSERT_FALSE(shared.empty());
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        // Files readable by others, as under the usual file-mode mask.
        old_mask = ::umask(022);
    }
    void TearDown() override {
        if (old_mask)
            ::umask(*old_mask);
    }

    static DaemonProcess::Options in(const fs::path& runtime_dir, std::optional<uid_t> user) {
        DaemonProcess::Options options;
        options.environment = {{"XDG_RUNTIME_DIR", runtime_dir.string()}};
        options.user = user;
        return options;
    }
    fs::path lock_file() const { return shared / "stashel.lock"; }

    testing::TempDir shared_dir{"stashel-shared"};
    const fs::path shared = shared_dir.path();
    std::optional<mode_t> old_mask;
};

TEST_F(SharedRuntimeDirectoryTest, AnotherUsersDaemonRefusesTheStartOnlyWhileItRuns) {
    DaemonProcess first(in(shared, std::nullopt));
    ASSERT_TRUE(first.ok()) << first.failure();
    first.set_socket_path(shared / "stashel.sock");
    ASSERT_TRUE(first.start()) << first.output() << first.errors();
    DaemonProcess second(in(shared, nobody));
    ASSERT_TRUE(second.ok()) << second.failure();

    auto refused = second.run({"daemon"}, {}, 10s);
    EXPECT_EQ(refused.status.code, 1) << refused.out;
    EXPECT_EQ(refused.err, another_instance(first.pid()));

    EXPECT_EQ(first.request(R"({"command":"quit"})"), R"({"success":true})");
    auto first_stopped = first.wait_exit();
    ASSERT_TRUE(first_stopped);
    EXPECT_TRUE(first_stopped->success()) << first.errors();
    // Nothing the first daemon had in the shared directory is left.
    EXPECT_TRUE(fs::is_empty(shared));

    ASSERT_TRUE(second.spawn());
    ASSERT_TRUE(second.wait_for_output("IPC server listening")) << second.output() << second.errors();
    auto status = second.run({"status"});
    EXPECT_EQ(status.status.code, 0) << status.err;
    struct stat info {};
    ASSERT_EQ(::lstat(lock_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);
    auto stop = second.run({"stop"});
    EXPECT_EQ(stop.status.code, 0) << stop.err;
    auto second_stopped = second.wait_exit();
    ASSERT_TRUE(second_stopped);
    EXPECT_TRUE(second_stopped->success()) << second.errors();
    EXPECT_TRUE(fs::is_empty(shared));
}

// A lock file or runtime directory that the other user cannot use: the
// report names the file and says why.
struct UnusableCase {
    std::string name;
    // Readies the directory, with the help of a daemon of root's in it;
    // the runtime directory to give the other user, and why it fails.
    std::pair<fs::path, std::string> (*plant)(const fs::path& shared, DaemonProcess& first);
};

void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

class UnusableLockFileTest : public SharedRuntimeDirectoryTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableLockFileTest, TheReportNamesTheLockFileAndWhy) {
    DaemonProcess first(in(shared, std::nullopt));
    ASSERT_TRUE(first.ok()) << first.failure();
    first.set_socket_path(shared / "stashel.sock");
    const auto [runtime_dir, why] = GetParam().plant(shared, first);
    DaemonProcess second(in(runtime_dir, nobody));
    ASSERT_TRUE(second.ok()) << second.failure();

    auto refused = second.run({"daemon"}, {}, 10s);
    EXPECT_EQ(refused.status.code, 1) << refused.out;
    const std::string lock_path = (runtime_dir / "stashel.lock").string();
    EXPECT_EQ(refused.err, two_cause_report("IO error: Permission denied (os error 13)",
                                            "Permission denied (os error 13)",
                                            "the lock file \"" + lock_path + "\" " + why));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableLockFileTest,
    ::testing::ValuesIn(std::vector<UnusableCase>{
        {"LeftByACrashedDaemon",
         [](const fs::path& shared, DaemonProcess& first) {
             EXPECT_TRUE(first.start()) << first.errors();
             first.send_signal(SIGKILL);
             first.wait_exit();
             return std::pair{shared, std::string("belongs to uid 0, and this user may not lock it; no daemon holds "
                                                  "it, so a daemon that did not stop in order left it, and its "
                                                  "owner can remove it")};
         }},
        // As the daemon once left it after every stop.
        {"ReadableOnlyByItsOwner",
         [](const fs::path& shared, DaemonProcess&) {
             ::close(::open((shared / "stashel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
             return std::pair{shared, std::string("belongs to uid 0, and this user may neither lock it nor read it to "
                                                  "learn which daemon holds it")};
         }},
        {"RuntimeDirectoryClosedToTheUser",
         [](const fs::path& shared, DaemonProcess&) {
             const fs::path closed = shared / "closed";
             fs::create_directory(closed);
             ::chmod(closed.c_str(), 0755);
             return std::pair{closed, "cannot be created: this user may not write to the runtime directory \"" +
                                          closed.string() + "\""};
         }},
    }),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace stashel::daemon
