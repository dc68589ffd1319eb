/*
 * Exercises IpcServer start-up and teardown against a real Unix socket in a temporary directory.
 * The tests cover the mode of the created socket, replacement of a stale socket, refusal to touch
 * any other file at the path, rejection of paths that cannot name a socket, and removal on
 * teardown only while the file is still the server's own. Raw POSIX helpers act as a client and
 * detect a connection closed without a reply. The fixture owns the directory and an io_context;
 * the uid test runs that context on a thread while a forked child connects under another uid.
 */
#include "ipc/server.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace stashel::ipc {
namespace {

namespace fs = std::filesystem;

sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the path bytes together with their terminating NUL into sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// A connected client socket, or -1.
int connect_to(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = address_of(path);
    // Closes the descriptor when connect fails, so a refused attempt leaves nothing open.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer closes the connection within the timeout without sending anything.
bool closed_unanswered(int fd, int timeout_ms = 20000) {
    pollfd pfd{fd, POLLIN, 0};
    // A poll that times out or fails returns false.
    if (poll(&pfd, 1, timeout_ms) != 1)
        return false;
    char byte;
    // recv returning 0 means end of stream; receiving any byte means the peer answered, which also
    // gives false.
    return recv(fd, &byte, 1, 0) == 0;
}

class IpcServerTest : public ::testing::Test {
protected:
    // Every test builds its paths under dir, so an empty path means the temporary directory could
    // not be made.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    std::expected<IpcServer, Error> make(const fs::path& path) { return IpcServer::make(context.get_executor(), path); }

    // dir and socket_path are initialized from temp, which only works because temp is declared
    // before them.
    testing::TempDir temp{"stashel-server"};
    const fs::path dir = temp.path();
    const fs::path socket_path = dir / "stashel.sock";
    asio::io_context context;
};

TEST_F(IpcServerTest, BindsOwnerOnlyWhateverTheUmaskAndMakesParents) {
    testing::LogCapture log;
    const fs::path nested = dir / "a" / "b" / "stashel.sock";
    // With a zero umask, a socket relying on the umask would be open to group and others. The 0600
    // check shows that the server sets the mode itself. The old umask is restored right after make
    // so later tests are unaffected.
    const mode_t previous = umask(0);
    auto server = make(nested);
    umask(previous);
    ASSERT_TRUE(server) << server.error().message();
    struct stat info {};
    ASSERT_EQ(lstat(nested.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(log.has("info IPC server listening on \"" + nested.string() + "\""));
}

TEST_F(IpcServerTest, ALeftoverSocketIsReplaced) {
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    auto address = address_of(socket_path);
    // Binding and then closing leaves a socket file that nobody listens on, which make must
    // replace.
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    ASSERT_TRUE(fs::is_socket(socket_path));

    auto server = make(socket_path);
    ASSERT_TRUE(server) << server.error().message();
    int client = connect_to(socket_path);
    EXPECT_GE(client, 0);
    close(client);
}

struct OccupantCase {
    std::string name;
    // plant puts a file that is not a socket at the path; dir lets a case place a link target
    // beside it.
    void (*plant)(const fs::path& path, const fs::path& dir);
    std::string kind;  // as the cause line names it
};

class IpcServerOccupantTest : public IpcServerTest, public ::testing::WithParamInterface<OccupantCase> {};

TEST_P(IpcServerOccupantTest, AnythingButASocketAtThePathStaysAndFailsTheStart) {
    GetParam().plant(socket_path, dir);
    // symlink_status compares a link as a link, not as its target. The type must be unchanged
    // after the failed start, and a regular file must keep its content.
    const auto before = fs::symlink_status(socket_path).type();
    auto server = make(socket_path);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().message(), "IO error: Address already in use (os error 98)");
    // The system's text alone does not say which file is in the way.
    EXPECT_EQ(server.error().causes(),
              (std::vector<std::string>{"Address already in use (os error 98)",
                                        "\"" + socket_path.string() + "\" is " + GetParam().kind +
                                            ", not a socket that stashel left, so it is kept: move it away or "
                                            "choose another socket_path"}));
    EXPECT_EQ(fs::symlink_status(socket_path).type(), before);
    if (before == fs::file_type::regular) {
        std::ifstream in(socket_path);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "notes");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Occupants, IpcServerOccupantTest,
    ::testing::ValuesIn(std::vector<OccupantCase>{
        {"RegularFile", [](const fs::path& path, const fs::path&) { std::ofstream(path) << "notes\n"; },
         "a regular file"},
        {"Directory", [](const fs::path& path, const fs::path&) { fs::create_directory(path); }, "a directory"},
        {"LinkToAFile",
         [](const fs::path& path, const fs::path& dir) {
             // The link points at a regular file, so a check that followed the link would still
             // find something that is not a socket.
             std::ofstream(dir / "target") << "notes\n";
             fs::create_symlink(dir / "target", path);
         },
         "a symbolic link"},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(IpcServerTest, PathsThatCannotNameASocketAreRefused) {
    // A path with an embedded NUL must fail without creating a socket at its prefix, which equals
    // socket_path.
    auto with_nul = make(fs::path(std::string(socket_path.string() + std::string("\0x", 2))));
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error().message(), "IO error: Invalid argument (os error 22)");
    EXPECT_FALSE(fs::exists(socket_path));

    // The directory plus 120 characters is longer than the fixed sun_path field.
    auto too_long = make(dir / std::string(120, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "IO error: File name too long (os error 36)");
}

TEST_F(IpcServerTest, TeardownRemovesOnlyItsOwnSocket) {
    {
        auto server = make(socket_path);
        ASSERT_TRUE(server);
        // Both the moved-from and the moved-to server are destroyed at the end of this scope, and
        // the socket must be gone afterwards.
        auto moved = std::move(*server);
    }
    EXPECT_FALSE(fs::exists(socket_path));

    {
        auto server = make(socket_path);
        ASSERT_TRUE(server);
        // Someone put another file at the path meanwhile.
        fs::remove(socket_path);
        std::ofstream(socket_path) << "notes\n";
    }
    // The server must notice that the file is no longer its socket and leave it in place.
    EXPECT_TRUE(fs::is_regular_file(socket_path));
}

TEST_F(IpcServerTest, PeersOfAnotherUidAreClosedUnanswered) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another uid";
    testing::LogCapture log;
    auto server = make(socket_path);
    ASSERT_TRUE(server);
    // Filled once accept completes; the child's refused connection must not complete it.
    std::optional<std::expected<IpcClient, Error>> accepted;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> { accepted.emplace(co_await server->accept(context.get_executor())); },
        asio::detached);
    // run returns once the accept coroutine finishes, which lets loop.join below return.
    std::thread loop([&] { context.run(); });

    // Loosen the modes so that only the peer check stands in the way.
    chmod(dir.c_str(), 0755);
    chmod(socket_path.c_str(), 0666);
    // The child exits 0 only if it connected and the server then closed the connection without
    // sending a byte; exit 2 means dropping to the other uid failed.
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        int fd = connect_to(socket_path);
        _exit(fd >= 0 && closed_unanswered(fd) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // This connection, from the test's own uid, is the one that accept should return.
    int own = connect_to(socket_path);
    loop.join();
    ASSERT_TRUE(accepted && *accepted);
    EXPECT_TRUE(log.has("warning Closed a connection from uid 65534: only uid 0 may use this daemon")) << log.text();
    close(own);
}

} // namespace
} // namespace stashel::ipc
