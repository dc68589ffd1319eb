/*
 * Tests send_command_blocking against a FakeDaemon whose reply bytes each case scripts. Every
 * reply case sends the same history request, checks the exact request line the daemon received,
 * then compares either the compact JSON of the parsed reply or the error message. The
 * PrivateDirectory fixture covers paths where nothing usable listens: no file, a socket file with
 * no listener, a regular file, paths a socket address cannot hold, and a listener owned by another
 * uid. Each of these must give a DaemonNotRunning error with the fixed message and no chained
 * causes. The last test forks a child under another uid and uses two pipes to order its steps: the
 * child reports readiness before the client connects and sends a byte count after the client's
 * connection ends.
 */
#include "ipc/client.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "fake_daemon.hpp"

namespace stashel::ipc {
namespace {

using testing::FakeDaemon;

const Command history_request{Command::History{.limit = 20}};

// One scripted daemon reply and its expected outcome; name becomes the test-name suffix through
// the lambda at the end of the instantiation.
struct ReplyCase {
    std::string name;
    // Raw bytes the fake daemon writes before closing the connection, newline and all.
    std::string reply;
    // The reply the client returns, as its compact JSON, or the error message.
    std::string expected;
    // Selects which branch of the test runs and how expected is compared.
    bool is_error = false;
};

class ClientReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ClientReply, IsReadFromTheFirstLine) {
    const ReplyCase& c = GetParam();
    FakeDaemon daemon(c.reply);
    ASSERT_TRUE(daemon.ok());
    auto result = send_command_blocking(daemon.socket_path(), history_request);
    // The request must be exactly one line of compact JSON with the limit written out, ended by
    // one line feed.
    EXPECT_EQ(daemon.request(), "{\"command\":\"history\",\"limit\":20}\n");
    if (c.is_error) {
        // The streamed message is only built when the assertion fails, which is exactly when
        // result holds a value, so dereferencing it there is valid.
        ASSERT_FALSE(result.has_value()) << result->serialize();
        EXPECT_EQ(result.error().message(), c.expected);
    } else {
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->serialize(), c.expected);
    }
}

// The cases show the client reads only up to the first line feed and ignores what follows, even
// invalid UTF-8. It trims surrounding whitespace including the carriage return and accepts a reply
// that ends at close without a newline. For "TwoObjectsOnALine", {"success":true} is 16
// characters, a space follows, and the second brace sits at column 18. For "WithoutSuccess", the
// 10-character object is rejected at its closing brace, column 10. Error texts carry an "IO
// error:" or "JSON error:" prefix.
INSTANTIATE_TEST_SUITE_P(
    Client, ClientReply,
    ::testing::ValuesIn(std::vector<ReplyCase>{
        {"Plain", "{\"success\":true}\n", "{\"success\":true}"},
        {"Failure", "{\"success\":false,\"error\":\"Entry 7 not found\"}\n",
         "{\"success\":false,\"error\":\"Entry 7 not found\"}"},
        {"CarriageReturnAndSpaces", "  {\"success\":true} \t\r\n", "{\"success\":true}"},
        {"NoNewlineBeforeClose", "{\"success\":true,\"data\":[]}", "{\"success\":true,\"data\":[]}"},
        {"SecondLineIgnored", "{\"success\":true}\n{not json at all\n", "{\"success\":true}"},
        {"ClosedWithoutReply", "", "JSON error: EOF while parsing a value at line 1 column 0", true},
        {"OnlyNewline", "\n", "JSON error: EOF while parsing a value at line 1 column 0", true},
        {"TwoObjectsOnALine", "{\"success\":true} {\"success\":true}\n",
         "JSON error: trailing characters at line 1 column 18", true},
        {"WithoutSuccess", "{\"data\":1}\n", "JSON error: missing field `success` at line 1 column 10", true},
        {"NotUtf8", "{\"success\":true,\"error\":\"\xff\"}\n", "IO error: stream did not contain valid UTF-8", true},
        {"NotUtf8AfterTheLine", "{\"success\":true}\n\xff\xfe", "{\"success\":true}"},
    }),
    [](const auto& info) { return info.param.name; });

// A 100 KiB line forces the client to read the reply in several chunks before parsing.
TEST(Client, ReadsAReplyLineLongerThanItsBuffer) {
    std::string text(100 * 1024, 'x');
    // Two distinct marks at adjacent positions make a byte dropped, repeated or swapped near there
    // show up in the final string comparison.
    text[8191] = 'y';
    text[8192] = 'z';
    FakeDaemon daemon("{\"success\":true,\"data\":\"" + text + "\"}\n");
    auto result = send_command_blocking(daemon.socket_path(), history_request);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_TRUE(result->data.has_value());
    EXPECT_EQ(result->data->get<std::string>(), text);
}

// The daemon stops reading at the first line feed, so newlines and quotes in the text must be
// escaped for the whole command to stay on one line.
TEST(Client, SendsTheRequestAsOneLine) {
    FakeDaemon daemon("{\"success\":true}\n");
    auto result = send_command_blocking(daemon.socket_path(), Command{Command::Copy{.text = "two\nlines \"q\"\n"}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(daemon.request(), "{\"command\":\"copy\",\"text\":\"two\\nlines \\\"q\\\"\\n\"}\n");
}

// Fixture owning a fresh temporary directory. temp is declared before directory, so the reference
// binds to an already constructed path.
class PrivateDirectory : public ::testing::Test {
protected:
    // An empty path signals that the temporary directory could not be created.
    void SetUp() override { ASSERT_FALSE(directory.empty()); }

    // Besides the kind, the error must carry the fixed message and no causes, so the underlying
    // system error is not chained into it.
    void expect_not_running(const std::filesystem::path& path) {
        auto result = send_command_blocking(path, history_request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), Error::Kind::DaemonNotRunning);
        EXPECT_EQ(result.error().message(), "daemon not running");
        EXPECT_TRUE(result.error().causes().empty());
    }

    testing::TempDir temp{"stashel-client"};
    const std::filesystem::path& directory = temp.path();
};

// No file exists at the path at all.
TEST_F(PrivateDirectory, NoSocketFileMeansNotRunning) { expect_not_running(directory / "stashel.sock"); }

// bind creates the socket file, but the socket never listens and is closed at once, so the file
// remains with nothing accepting on it.
TEST_F(PrivateDirectory, StaleSocketFileMeansNotRunning) {
    auto path = directory / "stashel.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof sun_path - 1 bytes into the zeroed address keeps sun_path
    // NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));
    expect_not_running(path);
}

// A non-socket file at the path must be treated the same as no daemon.
TEST_F(PrivateDirectory, RegularFileMeansNotRunning) {
    auto path = directory / "stashel.sock";
    std::ofstream(path) << "not a socket";
    expect_not_running(path);
}

// A 200-byte name does not fit in sun_path. An embedded NUL would cut the path at that byte, and a
// leading NUL names the Linux abstract namespace. The empty path is also checked. All four must
// read as not running.
TEST_F(PrivateDirectory, PathsNoSocketAddressHoldsMeanNotRunning) {
    expect_not_running(directory / std::string(200, 'a'));
    expect_not_running(std::filesystem::path(std::string("/tmp/x\0y", 8)));
    expect_not_running(std::filesystem::path(std::string("\0abstract", 9)));
    expect_not_running("");
}

// A listener of another user in a shared directory such as /tmp must never
// see a request: the client refuses it before writing.
TEST_F(PrivateDirectory, ListenerOfAnotherUserGetsNothing) {
    // Only root can switch the child to another uid.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener under another uid";
    // The world-writable directory lets the child, under another uid, create its socket there,
    // like a shared directory.
    ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
    auto path = directory / "stashel.sock";
    // ready tells the parent the child is listening; report carries the child's received-byte
    // count back.
    int ready[2], report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The gid changes first because after setuid drops root the process can no longer change
        // its gid. Exit codes 2 and 3 mark the two setup failures that the parent's exit-status
        // check rejects.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        int connection = ::accept(listener, nullptr, nullptr);
        char buffer[256];
        std::size_t total = 0;
        // The loop reads until the client closes its end, counting every byte the client sent.
        for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
            total += static_cast<std::size_t>(n);
        (void)!::write(report[1], &total, sizeof total);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(report[1]);
    char byte = 0;
    // Waiting for the ready byte ensures the socket is bound and listening before the client tries
    // it.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    expect_not_running(path);
    // Starting at 1 means a missing or short report cannot pass the zero check below.
    std::size_t received = 1;
    EXPECT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    EXPECT_EQ(received, 0u);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A normal exit with status 0 rules out the child's setup-failure paths.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(report[0]);
}

} // namespace
} // namespace stashel::ipc
