/*
 * Runs the stashel program under test, as a daemon or as a one-shot command, inside a private
 * temporary tree. The DaemonProcess constructor creates XDG runtime, config, data and home
 * directories there, can hand them to another uid, writes a config, and starts an Xvfb server
 * unless a display is given. child_environment points each child at all of these. spawn forks the
 * daemon and has two reader threads drain its stdout and stderr into a shared Capture; wait_ready
 * polls the socket with status requests, and wait_exit and kill_daemon reap the child and join the
 * readers. run executes a command to completion while feeding its stdin, RawConnection exchanges
 * newline-ended lines over the Unix socket, and SimultaneousDaemons releases several forked
 * children at once through a pipe.
 */
#include "daemon_process.hpp"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace stashel::testing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Clamps at 0, so a passed deadline makes poll return at once rather than receive a negative,
// wait-forever timeout.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A child that neither exited nor was killed by a signal gives exited false, code -1 and signal 0.
ExitStatus decode(int status) {
    if (WIFEXITED(status))
        return {.exited = true, .code = WEXITSTATUS(status), .signal = 0};
    return {.exited = false, .code = -1, .signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Waits for the child until the deadline; nothing when it still runs.
std::optional<ExitStatus> reap(pid_t pid, Clock::time_point deadline) {
    // A waitpid failure other than EINTR gives a default-constructed ExitStatus rather than
    // nullopt, so callers stop waiting. With a deadline of now, the loop becomes one non-blocking
    // check.
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return decode(status);
        if (done < 0 && errno != EINTR)
            return ExitStatus{};
        if (Clock::now() >= deadline)
            return std::nullopt;
        // No child-exit descriptor to poll: check again shortly.
        usleep(2000);
    }
}

// Matches the full "NAME=" prefix, so HOME= does not also catch HOMEDIR. SPDLOG_LEVEL is dropped
// and only comes back through options.environment.
bool is_ours(std::string_view entry) {
    for (std::string_view name : {"XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                  "HOME=", "DISPLAY=", "XAUTHORITY=", "SPDLOG_LEVEL=", "NO_COLOR="})
        if (entry.starts_with(name))
            return true;
    return false;
}

// Builds the null-terminated array execve expects. The pointers point into texts, which must
// outlive the result and must not be resized meanwhile.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Runs the child side after fork: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* program, char** argv, char** envp, const char* directory, int in, int out,
                             int err, const DaemonProcess::Options& options) {
    // Each failing step has its own exit code: 125 for limits, 124 for the user switch, 126 for
    // chdir and 127 for execve. Each limit sets the soft and hard values alike.
    for (const auto& [resource, value] : options.limits) {
        const rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0)
            _exit(125);
    }
    // Supplementary groups are cleared and the gid set while the process may still change them;
    // after setuid it could not. The same number serves as uid and gid.
    if (options.user && (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0))
        _exit(124);
    // A negative descriptor leaves the child's inherited stdin in place.
    if (in >= 0)
        dup2(in, STDIN_FILENO);
    // The dup2 copies lack O_CLOEXEC, so they survive execve while the original pipe ends close.
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (chdir(directory) != 0)
        _exit(126);
    // execve returns only on failure.
    execve(program, argv, envp);
    _exit(127);
}

} // namespace

// Output shared between the reader threads and the test thread. Each reader holds its own
// shared_ptr to it, and the members are mutable so that const accessors can lock and wait.
struct DaemonProcess::Capture {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string out;
    std::string err;
};

// RawConnection ------------------------------------------------------------

RawConnection::RawConnection(const std::filesystem::path& socket_path) {
    // A path that cannot fit in sun_path with its terminating NUL, a socket failure or a refused
    // connect all return without setting fd_.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = socket_path.native();
    if (name.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

RawConnection::~RawConnection() { close(); }

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE.
bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Lines already buffered come back first without touching the socket, so several lines from one
// recv are returned over successive calls, each without its newline. A timeout, peer close or
// error gives nullopt and leaves any partial line in buffer_.
std::optional<std::string> RawConnection::read_line(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        if (fd_ < 0)
            return std::nullopt;
        pollfd pfd{fd_, POLLIN, 0};
        int ready = poll(&pfd, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Reads and discards data until the peer closes or recv fails, either of which returns true. Only
// the deadline passing returns false, and an already closed connection counts as closed.
bool RawConnection::wait_closed(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fd_ >= 0) {
        pollfd pfd{fd_, POLLIN, 0};
        int ready = poll(&pfd, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
    }
    return true;
}

// A half-close: the peer reads end of input while replies can still arrive here.
void RawConnection::shutdown_send() {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

// Safe to repeat, because fd_ becomes -1; the destructor calls it even after an explicit close.
void RawConnection::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// DaemonProcess ------------------------------------------------------------

std::filesystem::path DaemonProcess::default_program() {
#ifdef STASHEL_PROGRAM_PATH
    // A path fixed at build time. Without it the program path is empty, which the constructor
    // records as a failure.
    return STASHEL_PROGRAM_PATH;
#else
    return {};
#endif
}

DaemonProcess::DaemonProcess() : DaemonProcess(Options{}) {}

DaemonProcess::DaemonProcess(Options options)
    : options_(std::move(options)), temp_("stashel-daemon"), root_(temp_.path()), capture_(std::make_shared<Capture>()) {
    // An empty root_ means the temporary directory could not be made, and errno still describes
    // why. Each failing step below records failure_ and returns, leaving the later steps undone.
    if (root_.empty()) {
        failure_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    std::error_code ec;
    // Creates each directory below root_, parents included.
    for (const auto& dir : {runtime_dir(), config_home() / "stashel", data_home(), home()})
        std::filesystem::create_directories(dir, ec);
    // A runtime directory is private to its user, as the XDG rules ask.
    chmod(runtime_dir().c_str(), 0700);
    if (ec) {
        failure_ = "creating the test directories: " + ec.message();
        return;
    }
    // Hands every entry under root_, and root_ itself, to the uid (also used as gid), so a child
    // that exec_child switches to that user can write there. lchown changes links themselves, not
    // their targets.
    if (options_.user) {
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (lchown(it->path().c_str(), *options_.user, *options_.user) != 0)
                ec = std::error_code(errno, std::generic_category());
        if (ec || chown(root_.c_str(), *options_.user, *options_.user) != 0) {
            failure_ = "giving the test directories to uid " + std::to_string(*options_.user);
            return;
        }
    }
    if (options_.config_toml)
        write_config(*options_.config_toml);
    // An explicit display skips Xvfb. Otherwise this object owns a new Xvfb server, whose display
    // name later becomes DISPLAY.
    if (options_.display) {
        display_ = *options_.display;
    } else {
        xvfb_ = std::make_unique<XvfbServer>(options_.xvfb_args);
        if (!xvfb_->ok()) {
            failure_ = xvfb_->failure();
            return;
        }
        display_ = xvfb_->display();
    }
    // Checked last, so the directories and the display are ready even when only the program is
    // missing.
    if (options_.program.empty())
        failure_ = "no stashel program was built";
}

DaemonProcess::~DaemonProcess() { kill_daemon(); }

std::filesystem::path DaemonProcess::socket_path() const {
    return socket_path_ ? *socket_path_ : runtime_dir() / "stashel.sock";
}

void DaemonProcess::write_config(std::string_view toml) const {
    // Truncates and rewrites the whole file; an open failure is silent.
    std::ofstream(config_file(), std::ios::binary | std::ios::trunc) << toml;
}

// Starts from the inherited variables minus those is_ours names, then adds the harness's values.
// Each options.environment entry replaces any earlier entry of that name, so a test can override
// even HOME or DISPLAY.
std::vector<std::string> DaemonProcess::child_environment() const {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry)
        if (!is_ours(*entry))
            result.emplace_back(*entry);
    result.push_back("XDG_RUNTIME_DIR=" + runtime_dir().string());
    result.push_back("XDG_CONFIG_HOME=" + config_home().string());
    result.push_back("XDG_DATA_HOME=" + data_home().string());
    result.push_back("XDG_CACHE_HOME=" + (home() / ".cache").string());
    result.push_back("HOME=" + home().string());
    result.push_back("DISPLAY=" + display_);
    result.push_back("NO_COLOR=1");
    for (const auto& [name, value] : options_.environment) {
        std::erase_if(result, [&](const std::string& entry) { return entry.starts_with(name + "="); });
        result.push_back(name + "=" + value);
    }
    return result;
}

// Refuses when setup failed or a daemon still runs. Readers from an earlier daemon are joined and
// its exit status is cleared first.
bool DaemonProcess::spawn(std::vector<std::string> extra_args) {
    if (!ok() || running())
        return false;
    join_readers();
    ended_.reset();
    std::vector<std::string> args = {options_.program.string(), "daemon"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // argv and envp are built before fork, because the child may make only async-signal-safe calls
    // and allocation is not one of them.
    auto environment = child_environment();
    auto argv = pointers(args);
    auto envp = pointers(environment);
    const std::string program = options_.program.string();
    const std::string directory = root_.string();

    int out[2], err[2];
    // O_CLOEXEC on every end means the child keeps only the copies dup2 puts on descriptors 0–2,
    // and later children never inherit these pipes.
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = fork();
    // The child never returns from exec_child. The parent then closes its copies of the child's
    // ends, so the readers see end of file once the daemon's side closes.
    if (pid_ == 0)
        exec_child(program.c_str(), argv.data(), envp.data(), directory.c_str(), in, out[1], err[1], options_);
    ::close(in);
    ::close(out[1]);
    ::close(err[1]);
    if (pid_ < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    // Readers keep the pipes drained, so a chatty daemon never blocks on its log.
    auto reader = [capture = capture_](int fd, bool is_out) {
        char chunk[65536];
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            std::lock_guard lock(capture->mutex);
            (is_out ? capture->out : capture->err).append(chunk, static_cast<std::size_t>(n));
            capture->changed.notify_all();
        }
        ::close(fd);
    };
    // One reader per pipe: stdout first, then stderr.
    readers_.emplace_back(reader, out[0], true);
    readers_.emplace_back(reader, err[0], false);
    return true;
}

bool DaemonProcess::wait_ready(milliseconds deadline_after) {
    const auto deadline = Clock::now() + deadline_after;
    while (running()) {
        // A deadline of now makes this a single non-blocking check; an exited daemon has its
        // status recorded and its readers joined.
        if (auto status = reap(pid_, Clock::now())) {
            pid_ = -1;
            ended_ = status;
            join_readers();
            return false;
        }
        // Any reply line counts as ready, whatever its content. Each attempt may wait 2 s, so the
        // call can run past the deadline by about that much.
        if (request(R"({"command":"status"})", milliseconds(2000)))
            return true;
        if (Clock::now() >= deadline)
            return false;
        usleep(5000);
    }
    return false;
}

bool DaemonProcess::start(std::vector<std::string> extra_args, milliseconds deadline) {
    return spawn(std::move(extra_args)) && wait_ready(deadline);
}

std::string DaemonProcess::output() const {
    std::lock_guard lock(capture_->mutex);
    return capture_->out;
}

std::string DaemonProcess::errors() const {
    std::lock_guard lock(capture_->mutex);
    return capture_->err;
}

// Searches stdout only, rechecking after each appended chunk. Returns false when the text has not
// appeared within the deadline.
bool DaemonProcess::wait_for_output(std::string_view text, milliseconds deadline) const {
    std::unique_lock lock(capture_->mutex);
    return capture_->changed.wait_for(lock, deadline,
                                      [&] { return capture_->out.find(text) != std::string::npos; });
}

// Uses a fresh connection per request and returns only the first reply line; the connection closes
// on return.
std::optional<std::string> DaemonProcess::request(std::string_view line, milliseconds timeout) const {
    RawConnection connection(socket_path());
    if (!connection.ok() || !connection.send(std::string(line) + "\n"))
        return std::nullopt;
    return connection.read_line(timeout);
}

// Returns false when no daemon runs, so a stale pid is never signalled.
bool DaemonProcess::send_signal(int number) const { return running() && kill(pid_, number) == 0; }

// Once the daemon is reaped, this repeats the stored status. If it still runs at the deadline,
// this returns nullopt and the daemon keeps running.
std::optional<ExitStatus> DaemonProcess::wait_exit(milliseconds deadline) {
    if (!running())
        return ended_;
    auto status = reap(pid_, Clock::now() + deadline);
    if (status) {
        pid_ = -1;
        ended_ = status;
        join_readers();
    }
    return status;
}

// Runs the program once with args (no "daemon" is added), writes input to its stdin, and collects
// stdout and stderr until both close or the deadline passes.
DaemonProcess::Result DaemonProcess::run(std::vector<std::string> args, std::string_view input,
                                         milliseconds deadline_after) const {
    Result result;
    args.insert(args.begin(), options_.program.string());
    auto environment = child_environment();
    auto argv = pointers(args);
    auto envp = pointers(environment);
    const std::string program = options_.program.string();
    const std::string directory = root_.string();

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0)
        exec_child(program.c_str(), argv.data(), envp.data(), directory.c_str(), in[0], out[1], err[1], options_);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    const auto deadline = Clock::now() + deadline_after;
    // Non-blocking stdin lets the loop keep draining output while the child's stdin pipe is full,
    // so neither side waits on the other.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    int input_fd = in[1];
    // Empty input closes stdin at once, so the child reads end of file.
    if (input.empty()) {
        ::close(input_fd);
        input_fd = -1;
    }
    int open_outputs = 2;
    while (open_outputs > 0 && Clock::now() < deadline) {
        // Stdin is last, so a count of 2 leaves it out of the poll once it is closed.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {input_fd, POLLOUT, 0}};
        int ready = poll(fds, input_fd >= 0 ? 3 : 2, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // Writes as much as the pipe accepts. An error other than EAGAIN or EINTR drops the rest
        // of the input.
        if (input_fd >= 0 && fds[2].revents) {
            ssize_t n = write(input_fd, input.data(), input.size());
            if (n > 0)
                input.remove_prefix(static_cast<std::size_t>(n));
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                input = {};
            if (input.empty()) {
                ::close(input_fd);
                input_fd = -1;
            }
        }
        // End of file, or an error other than EINTR, closes that stream and sets its descriptor to
        // -1. poll ignores negative descriptors in later rounds.
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char chunk[65536];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(i == 0 ? out[0] : err[0]);
                (i == 0 ? out[0] : err[0]) = -1;
                --open_outputs;
            }
        }
    }
    if (input_fd >= 0)
        ::close(input_fd);
    for (int fd : {out[0], err[0]})
        if (fd >= 0)
            ::close(fd);
    // Waits for whatever time is left, then kills the child and waits up to 10 s more.
    auto status = reap(pid, deadline);
    if (!status) {
        kill(pid, SIGKILL);
        status = reap(pid, Clock::now() + std::chrono::seconds(10));
    }
    result.status = status.value_or(ExitStatus{});
    return result;
}

// Gives the argv and environment run would use, for callers that fork the program themselves.
DaemonProcess::Exec DaemonProcess::exec_for(std::vector<std::string> args) const {
    args.insert(args.begin(), options_.program.string());
    return {std::move(args), child_environment()};
}

// The blocking wait reaps the killed daemon, so it leaves no zombie; ended_ is not updated. The
// readers end once their pipes reach end of file.
void DaemonProcess::kill_daemon() {
    if (running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    join_readers();
}

// Blocks until each reader has seen end of file. Threads must be joined before they are destroyed
// by clear.
void DaemonProcess::join_readers() {
    for (auto& reader : readers_)
        reader.join();
    readers_.clear();
}

// SimultaneousDaemons ------------------------------------------------------

SimultaneousDaemons::SimultaneousDaemons(const DaemonProcess& environment, std::size_t count)
    : SimultaneousDaemons(environment, std::vector<Launch>(count, Launch{{"daemon"}})) {}

// Forks one child per launch, and each child blocks reading the gate. Once all are forked, the
// parent closes both gate ends, every read returns 0, and the children proceed after their
// optional delay. Output goes to simultaneous-i.out and .err under root. A failed fork clears ok_
// and is not recorded, so children_ holds only forked children, in launch order.
SimultaneousDaemons::SimultaneousDaemons(const DaemonProcess& environment, const std::vector<Launch>& launches) {
    if (!environment.ok())
        return;
    const std::string directory = environment.root().string();
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0)
        return;
    ok_ = true;
    for (std::size_t i = 0; i < launches.size(); ++i) {
        auto exec = environment.exec_for(launches[i].args);
        auto argv = pointers(exec.args);
        auto envp = pointers(exec.environment);
        const auto delay = static_cast<useconds_t>(launches[i].delay.count());
        Child child;
        child.out = environment.root() / ("simultaneous-" + std::to_string(i) + ".out");
        child.err = environment.root() / ("simultaneous-" + std::to_string(i) + ".err");
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out = open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open(child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        child.pid = fork();
        if (child.pid == 0) {
            ::close(gate[1]);
            char byte;
            // Returns at end of input: once the parent closes its end, every child goes at once.
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            if (delay > 0)
                usleep(delay);
            // argv[0] is the program path, because exec_for put it first.
            exec_child(argv[0], argv.data(), envp.data(), directory.c_str(), in, out, err, environment.options());
        }
        for (int fd : {in, out, err})
            ::close(fd);
        if (child.pid < 0)
            ok_ = false;
        else
            children_.push_back(std::move(child));
    }
    ::close(gate[0]);
    ::close(gate[1]);
}

// Kills and reaps only children whose exit status was never collected.
SimultaneousDaemons::~SimultaneousDaemons() {
    for (Child& child : children_) {
        if (child.status)
            continue;
        kill(child.pid, SIGKILL);
        int status = 0;
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Caches the status, so a reaped pid is never waited on again. Returns nullopt while the child
// still runs at the deadline.
std::optional<ExitStatus> SimultaneousDaemons::wait_exit(std::size_t i, milliseconds deadline) {
    Child& child = children_[i];
    if (!child.status)
        child.status = reap(child.pid, Clock::now() + deadline);
    return child.status;
}

// Returns the whole stderr file of the i-th recorded child.
std::string SimultaneousDaemons::errors(std::size_t i) const {
    std::ifstream in(children_[i].err, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace stashel::testing
