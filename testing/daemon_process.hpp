#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "temp_dir.hpp"
#include "xvfb_server.hpp"

namespace stashel::testing {

// How a child process ended.
struct ExitStatus {
    bool exited = false;  // by exit(): code is valid; else killed by `signal`
    int code = -1;
    int signal = 0;

    bool success() const { return exited && code == 0; }
};

// One raw connection to a daemon socket: lines out, lines in.
class RawConnection {
public:
    // Connects to the socket at path; ok() tells whether it worked.
    explicit RawConnection(const std::filesystem::path& socket_path);
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}
    RawConnection& operator=(RawConnection&&) = delete;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends the bytes as they are (no newline added); false on failure.
    bool send(std::string_view bytes);
    // The next line without its newline; nothing at end of input, on error
    // or when no whole line came within timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True when the peer closed (end of input) within timeout, after any
    // lines still unread.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Shuts down the sending direction: the daemon sees end of input.
    void shutdown_send();
    void close();

private:
    int fd_ = -1;
    std::string buffer_;
};

// A `stashel` program run as a child under a private Xvfb, in a private XDG
// environment below a fresh temporary directory:
//   root/runtime (XDG_RUNTIME_DIR, mode 0700), root/config (XDG_CONFIG_HOME),
//   root/data (XDG_DATA_HOME), root/home (HOME).
// start() runs `stashel daemon` and waits until its socket answers; the
// daemon's standard output and standard error are captured. The daemon is
// killed (SIGKILL) and the directory removed at destruction. Its readiness
// probe is the daemon's first client (client id 0).
class DaemonProcess {
public:
    struct Options {
        // Written to config/stashel/config.toml when given.
        std::optional<std::string> config_toml{};
        // Extra environment for every child, e.g. {"SPDLOG_LEVEL", "debug"}.
        std::vector<std::pair<std::string, std::string>> environment{};
        // A display to use instead of a private Xvfb ("" makes the X
        // connection fail).
        std::optional<std::string> display{};
        // The stashel program; the one this build made by default.
        std::filesystem::path program = default_program();
        // Extra Xvfb arguments, e.g. {"-extension", "XFIXES"}.
        std::vector<std::string> xvfb_args{};
        // Resource limits set in every child before it runs the program,
        // e.g. {RLIMIT_NOFILE, 64}: soft and hard limit alike.
        std::vector<std::pair<int, rlim_t>> limits{};
        // Another user (the tests run as root) for every child: it runs with
        // this uid and the group of the same number, and the directories
        // below root() belong to it.
        std::optional<uid_t> user{};
    };

    DaemonProcess();
    explicit DaemonProcess(Options options);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // The stashel program this build made (empty when it has none).
    static std::filesystem::path default_program();

    // False when the environment or Xvfb could not be set up; see failure().
    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    // Starts `stashel daemon` (plus extra arguments) and waits until a
    // status request on the socket is answered, or the child ends, or the
    // deadline passes. True when it answers. May be called again after the
    // daemon ended, in the same environment.
    bool start(std::vector<std::string> extra_args = {}, std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Starts the daemon without waiting for its socket.
    bool spawn(std::vector<std::string> extra_args = {});
    // Waits until a status request is answered; false when the daemon ended
    // or the deadline passed.
    bool wait_ready(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path runtime_dir() const { return root_ / "runtime"; }
    std::filesystem::path config_home() const { return root_ / "config"; }
    std::filesystem::path data_home() const { return root_ / "data"; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config_file() const { return config_home() / "stashel" / "config.toml"; }
    // The default places; a socket_path or persist_path in the configuration
    // moves them (set_socket_path tells the fixture).
    std::filesystem::path socket_path() const;
    std::filesystem::path pid_file() const { return runtime_dir() / "stashel.pid"; }
    std::filesystem::path lock_file() const { return runtime_dir() / "stashel.lock"; }
    std::filesystem::path history_file() const { return data_home() / "stashel" / "history.json"; }
    void set_socket_path(std::filesystem::path path) { socket_path_ = std::move(path); }

    // Rewrites the configuration file (for reload tests).
    void write_config(std::string_view toml) const;

    // Standard output (the log) and standard error captured so far, of every
    // daemon this fixture started.
    std::string output() const;
    std::string errors() const;
    // Waits until the captured output holds text; false at the deadline.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

    // Connects, sends the line and a newline, reads one reply line.
    std::optional<std::string> request(std::string_view line,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    RawConnection connect() const { return RawConnection(socket_path()); }

    bool send_signal(int number) const;
    // Waits for the daemon to end; nothing at the deadline (it keeps running).
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    // Runs the program to its end in the same environment (e.g. a second
    // `daemon`, or a client command), with its output captured separately.
    struct Result {
        ExitStatus status;
        std::string out;
        std::string err;
    };
    Result run(std::vector<std::string> args, std::string_view input = {},
               std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

    // The environment every child gets, as NAME=value texts.
    std::vector<std::string> child_environment() const;

    // The program's path and arguments and the environment, ready for execve.
    struct Exec {
        std::vector<std::string> args;
        std::vector<std::string> environment;
    };
    Exec exec_for(std::vector<std::string> args) const;
    const Options& options() const { return options_; }

private:
    struct Capture;

    void kill_daemon();
    void join_readers();

    Options options_;
    std::string failure_;
    TempDir temp_;
    std::filesystem::path root_;
    std::optional<std::filesystem::path> socket_path_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::string display_;
    pid_t pid_ = -1;
    // The status of a daemon that ended while start() waited for it.
    std::optional<ExitStatus> ended_;
    std::shared_ptr<Capture> capture_;
    std::vector<std::thread> readers_;
};

// Several `stashel daemon` (or other runs of the program) in one
// DaemonProcess's environment, started at the same instant: every child
// waits at a gate until all are forked, then, after its own delay, runs the
// program. Their standard output and error go to files in the environment's
// root. Those still running are killed (SIGKILL) at destruction.
class SimultaneousDaemons {
public:
    struct Launch {
        std::vector<std::string> args;  // after the program's path
        std::chrono::microseconds delay{0};  // after the gate opens
    };

    SimultaneousDaemons(const DaemonProcess& environment, std::size_t count);
    SimultaneousDaemons(const DaemonProcess& environment, const std::vector<Launch>& launches);
    ~SimultaneousDaemons();
    SimultaneousDaemons(const SimultaneousDaemons&) = delete;
    SimultaneousDaemons& operator=(const SimultaneousDaemons&) = delete;

    bool ok() const { return ok_; }
    std::size_t size() const { return children_.size(); }
    pid_t pid(std::size_t i) const { return children_[i].pid; }
    bool running(std::size_t i) const { return !children_[i].status; }
    // Waits for child i to end; nothing at the deadline (it keeps running).
    std::optional<ExitStatus> wait_exit(std::size_t i, std::chrono::milliseconds deadline);
    // Its standard error so far.
    std::string errors(std::size_t i) const;

private:
    struct Child {
        pid_t pid = -1;
        std::filesystem::path out;
        std::filesystem::path err;
        std::optional<ExitStatus> status;
    };
    std::vector<Child> children_;
    bool ok_ = false;
};

} // namespace stashel::testing
