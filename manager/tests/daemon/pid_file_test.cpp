#include "daemon/pid_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dead_pid.hpp"
#include "temp_dir.hpp"

namespace stashel::daemon {
namespace {

namespace fs = std::filesystem;
using testing::dead_pid;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PidFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }

    // The cause line that names the lock file and says why it cannot be used.
    std::string lock_file_line(const std::string& why) const {
        return "the lock file \"" + (dir / "stashel.lock").string() + "\" " + why;
    }

    testing::TempDir temp{"stashel-pid"};
    const fs::path dir = temp.path();
    const fs::path pid_file = dir / "stashel.pid";
};

TEST_F(PidFileTest, WithoutAFileTheStartGoesOnAndTheFileHoldsOurPid) {
    std::optional<InstanceLock> lock;
    {
        auto checked = check_existing_instance();
        ASSERT_TRUE(checked) << checked.error().message();
        lock.emplace(std::move(*checked));
    }
    ASSERT_TRUE(write_pid_file());
    EXPECT_EQ(read_all(pid_file), std::to_string(getpid()));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"stashel.lock", "stashel.pid"}));
    remove_pid_file();
    EXPECT_FALSE(fs::exists(pid_file));
    // A missing file is no failure.
    remove_pid_file();
    // Letting the lock go removes its file: nothing is left behind.
    lock.reset();
    EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

struct ContentCase {
    std::string name;
    std::string content;  // "{live}" and "{dead}" stand for process numbers
    bool refused;
};

class PidFileContentTest : public PidFileTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(PidFileContentTest, LiveProcessesRefuseTheStartStaleFilesAreReplaced) {
    const std::string live = std::to_string(getpid());
    std::string content = GetParam().content;
    if (auto at = content.find("{live}"); at != std::string::npos)
        content.replace(at, 6, live);
    if (auto at = content.find("{dead}"); at != std::string::npos)
        content.replace(at, 6, std::to_string(dead_pid()));
    write_text(pid_file, content);

    auto checked = check_existing_instance();
    if (GetParam().refused) {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), "Another stashel instance is running (PID " + live + ")");
        EXPECT_EQ(read_all(pid_file), content);
    } else {
        ASSERT_TRUE(checked) << checked.error().message();
        EXPECT_FALSE(fs::exists(pid_file));
        ASSERT_TRUE(write_pid_file());
        EXPECT_EQ(read_all(pid_file), live);
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, PidFileContentTest,
                         ::testing::ValuesIn(std::vector<ContentCase>{
                             {"Live", "{live}", true},
                             {"LiveWithSpaceAndNewline", "  {live}\n", true},
                             {"LiveWithPlus", "+{live}", true},
                             {"Dead", "{dead}", false},
                             {"Text", "abc", false},
                             {"Empty", "", false},
                             {"BeyondSigned32Bits", "4294967297", false},
                             {"Negative", "-5", false},
                             {"TwoSigns", "+-1", false},
                             {"NumberAndText", "{live}x", false},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(PidFileTest, UnreadableFilesRefuseTheStart) {
    fs::create_directory(pid_file);
    auto checked = check_existing_instance();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "IO error: Is a directory (os error 21)");
    fs::remove(pid_file);

    write_text(pid_file, "\xff\xfe");
    checked = check_existing_instance();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "IO error: stream did not contain valid UTF-8");
}

TEST_F(PidFileTest, PlantedLinksAreNeitherReadNorWrittenThrough) {
    const fs::path target = dir / "victim";
    write_text(target, "keep");
    fs::create_symlink(target, pid_file);

    auto checked = check_existing_instance();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "IO error: Too many levels of symbolic links (os error 40)");
    // Nor is a link at the lock file's path opened through.
    fs::remove(dir / "stashel.lock");
    fs::create_symlink(target, dir / "stashel.lock");
    auto locked = check_existing_instance();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(), "IO error: Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(locked.error().causes(),
              (std::vector<std::string>{"Too many levels of symbolic links (os error 40)",
                                        lock_file_line("is a symbolic link, which is not followed")}));
    auto written = write_pid_file();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "IO error: File exists (os error 17)");
    EXPECT_EQ(read_all(target), "keep");

    // A dangling link creates nothing at its target either.
    fs::remove(target);
    EXPECT_FALSE(write_pid_file());
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(PidFileTest, AFileThatAppearedAfterTheCheckRefusesTheWrite) {
    // Another daemon started at the same instant got there first.
    ASSERT_TRUE(check_existing_instance());
    write_text(pid_file, std::to_string(getppid()));
    auto written = write_pid_file();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Another stashel instance is running (PID " + std::to_string(getppid()) + ")");
    EXPECT_EQ(read_all(pid_file), std::to_string(getppid()));
}

// Two daemons start at the same instant, in the order that once let both
// run: the first has taken the lock, found the stale file and removed it, and
// has not yet placed its own when the second checks. The second (a child
// process) is refused, naming the first, and leaves the files alone.
TEST_F(PidFileTest, WhileAStartHoldsTheLockAnotherIsRefusedBeforeThePidFileIsWritten) {
    write_text(pid_file, std::to_string(dead_pid()));
    auto first = check_existing_instance();
    ASSERT_TRUE(first) << first.error().message();
    auto prepared = prepare_pid_file();
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(pid_file)));

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        auto checked = check_existing_instance();
        const std::string text = checked ? "started" : checked.error().message();
        (void)!write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string told;
    char chunk[256];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
        told.append(chunk, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(second, &status, 0);

    EXPECT_EQ(told, "Another stashel instance is running (PID " + std::to_string(getpid()) + ")");
    EXPECT_FALSE(fs::exists(fs::symlink_status(pid_file)));
    ASSERT_TRUE(place_pid_file(std::move(*prepared)));
    EXPECT_EQ(read_all(pid_file), std::to_string(getpid()));
    // The lock file is there while the lock is held; only the temporary went.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"stashel.lock", "stashel.pid"}));
}

// A child process that runs its next step each time it is told to, and
// reports each step's outcome as one line of text: several starts, each in
// a process of its own (record locks are per process), go step by step in an
// order the test chooses. With a user, the child runs as that user.
class StepChild {
public:
    using Step = std::function<std::string()>;

    StepChild(std::optional<uid_t> user, std::vector<Step> steps) {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(to_child[1]);
            close(from_child[0]);
            if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0))
                _exit(124);
            char byte;
            for (auto& step : steps) {
                if (read(to_child[0], &byte, 1) != 1)
                    break;
                const std::string report = step() + "\n";
                if (write(from_child[1], report.data(), report.size()) != static_cast<ssize_t>(report.size()))
                    break;
            }
            _exit(0);
        }
        close(to_child[0]);
        close(from_child[1]);
        to_ = to_child[1];
        from_ = from_child[0];
    }
    ~StepChild() {
        close(to_);
        close(from_);
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
    }
    StepChild(const StepChild&) = delete;
    StepChild& operator=(const StepChild&) = delete;

    pid_t pid() const { return pid_; }

    // Runs the next step and returns its report; empty when the child ended.
    std::string step() {
        if (write(to_, "s", 1) != 1)
            return {};
        std::string report;
        char c;
        while (read(from_, &c, 1) == 1 && c != '\n')
            report.push_back(c);
        return report;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

std::string another_instance(pid_t pid) {
    return "Another stashel instance is running (PID " + std::to_string(pid) + ")";
}

using HeldLock = std::shared_ptr<std::optional<InstanceLock>>;

// A step that takes the lock as a daemon's start does, keeping it in `lock`.
StepChild::Step take_lock(HeldLock lock) {
    return [lock] {
        auto taken = check_existing_instance();
        if (!taken)
            return taken.error().message();
        lock->emplace(std::move(*taken));
        return std::string("locked");
    };
}

// A step that lets the lock in `lock` go, as a daemon's stop does.
StepChild::Step let_go(HeldLock lock) {
    return [lock] {
        lock->reset();
        return std::string("let go");
    };
}

// The steps of a daemon that takes the lock and, told to, lets it go.
std::vector<StepChild::Step> take_then_let_go() {
    HeldLock lock = std::make_shared<std::optional<InstanceLock>>();
    return {
        take_lock(lock),
        let_go(lock),
    };
}

// The steps of a start that opens the lock file, later takes the lock on
// what it opened, and then starts over as a daemon does.
std::vector<StepChild::Step> open_then_lock() {
    auto opened = std::make_shared<std::optional<OpenedLockFile>>();
    HeldLock lock = std::make_shared<std::optional<InstanceLock>>();
    return {
        [opened] {
            auto file = open_lock_file();
            if (!file)
                return file.error().message();
            const bool writable = file->writable;
            opened->emplace(std::move(*file));
            return std::string(writable ? "writable" : "read-only");
        },
        [opened, lock] {
            auto locked = lock_opened_file(std::move(**opened));
            opened->reset();
            if (!locked)
                return locked.error().message();
            if (!*locked)
                return std::string("open again");
            lock->emplace(std::move(**locked));
            return std::string("locked");
        },
        take_lock(lock),
        let_go(lock),
    };
}

struct StoppingCase {
    std::string name;
    bool other_user;  // the start that opened the file is another user's
    bool third;       // a third start takes the lock before it goes on
};

void PrintTo(const StoppingCase& c, std::ostream* out) { *out << c.name; }

class StoppingHolderTest : public PidFileTest, public ::testing::WithParamInterface<StoppingCase> {
protected:
    void SetUp() override {
        PidFileTest::SetUp();
        if (GetParam().other_user) {
            if (geteuid() != 0)
                GTEST_SKIP() << "a second user needs root";
            // Shared by every user, as /tmp is.
            ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
        }
        // Lock files readable by others, as under the usual file-mode mask.
        old_mask = umask(022);
    }
    void TearDown() override { umask(old_mask); }

    mode_t old_mask = 0;
};

// The order that a removable lock file must survive: a start opens the lock
// file just before the daemon that holds it stops and removes it, and asks
// for the lock just after. Meanwhile a third start may have made a new file
// and locked it. The lock on the removed file decides nothing: the start
// opens the file again, and then runs or is refused naming the third.
TEST_P(StoppingHolderTest, AStartThatOpenedTheRemovedFileOpensItAgain) {
    constexpr uid_t nobody = 65534;
    const StoppingCase& c = GetParam();
    StepChild stopping(std::nullopt, take_then_let_go());
    ASSERT_EQ(stopping.step(), "locked");
    StepChild starting(c.other_user ? std::optional(nobody) : std::nullopt, open_then_lock());
    ASSERT_EQ(starting.step(), c.other_user ? "read-only" : "writable");
    ASSERT_EQ(stopping.step(), "let go");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "stashel.lock")));

    std::optional<StepChild> third;
    if (c.third) {
        third.emplace(std::nullopt, take_then_let_go());
        ASSERT_EQ(third->step(), "locked");
    }
    EXPECT_EQ(starting.step(), "open again");
    if (c.third) {
        EXPECT_EQ(starting.step(), another_instance(third->pid()));
        EXPECT_EQ(third->step(), "let go");
    } else {
        EXPECT_EQ(starting.step(), "locked");
        struct stat info {};
        ASSERT_EQ(lstat((dir / "stashel.lock").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, c.other_user ? nobody : 0u);
        EXPECT_EQ(starting.step(), "let go");
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Orders, StoppingHolderTest,
                         ::testing::ValuesIn(std::vector<StoppingCase>{
                             {"NoOtherStart", false, false},
                             {"AThirdStartHoldsTheNewFile", false, true},
                             {"AnotherUserNoOtherStart", true, false},
                             {"AnotherUserAThirdStartHoldsTheNewFile", true, true},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(PidFileTest, AMissingDirectoryFailsTheStart) {
    setenv("XDG_RUNTIME_DIR", (dir / "missing").c_str(), 1);
    auto checked = check_existing_instance();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "IO error: No such file or directory (os error 2)");
    EXPECT_EQ(checked.error().causes(),
              (std::vector<std::string>{"No such file or directory (os error 2)",
                                        "the lock file \"" + (dir / "missing" / "stashel.lock").string() +
                                            "\" cannot be created: the runtime directory \"" +
                                            (dir / "missing").string() + "\" does not exist"}));
    auto written = write_pid_file();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "IO error: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PidFilePathTest, FollowsTheRuntimeDirectory) {
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(pid_file_path(), fs::path("/tmp/stashel.pid"));
    setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(pid_file_path(), fs::path("stashel.pid"));
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(pid_file_path(), fs::path("/run/user/1000/stashel.pid"));
    setenv("XDG_RUNTIME_DIR", "/run/\xff", 1);
    EXPECT_EQ(pid_file_path(), fs::path("/tmp/stashel.pid"));
}

} // namespace
} // namespace stashel::daemon
