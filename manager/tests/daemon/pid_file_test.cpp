#include "daemon/pid_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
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

    testing::TempDir temp{"stashel-pid"};
    const fs::path dir = temp.path();
    const fs::path pid_file = dir / "stashel.pid";
};

TEST_F(PidFileTest, WithoutAFileTheStartGoesOnAndTheFileHoldsOurPid) {
    ASSERT_TRUE(check_existing_instance());
    ASSERT_TRUE(write_pid_file());
    EXPECT_EQ(read_all(pid_file), std::to_string(getpid()));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"stashel.lock", "stashel.pid"}));
    remove_pid_file();
    EXPECT_FALSE(fs::exists(pid_file));
    // A missing file is no failure.
    remove_pid_file();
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
    // The lock file stays for the next start; only the temporary went.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"stashel.lock", "stashel.pid"}));
}

TEST_F(PidFileTest, AMissingDirectoryFailsTheStart) {
    setenv("XDG_RUNTIME_DIR", (dir / "missing").c_str(), 1);
    auto checked = check_existing_instance();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "IO error: No such file or directory (os error 2)");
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
