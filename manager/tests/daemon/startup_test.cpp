// `stashel daemon` refusing to start, or to save, because of a file in its
// way: what the user is told, and that the file in the way is kept.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_process.hpp"
#include "file_text.hpp"

namespace stashel::daemon {
namespace {

namespace fs = std::filesystem;
using testing::DaemonProcess;
using testing::read_file;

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

} // namespace
} // namespace stashel::daemon
