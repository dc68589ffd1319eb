/*
 * Starts Xvfb as a child process, learns its display over a pipe, and stops it again;
 * run_with_display then runs shell commands against that display. The constructor records any
 * failure in failure_ instead of throwing. After a successful fork, pid_ stays positive even when
 * no display arrives, so the destructor still terminates and reaps the child.
 */
#include "xvfb_server.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stashel::testing {

XvfbServer::XvfbServer(std::vector<std::string> extra_args) {
    int fds[2];
    // Both ends are close-on-exec so neither leaks into other children; the child clears the flag
    // on the write end only.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                     "-noreset", "-screen", "0", "1280x1024x24"};
    // A later -screen 0 replaces the default one.
    args.insert(args.end(), extra_args.begin(), extra_args.end());

    pid_ = fork();
    if (pid_ < 0) {
        failure_ = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid_ == 0) {
        // The display pipe must survive exec; everything else stays closed.
        fcntl(fds[1], F_SETFD, 0);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            if (!std::getenv("STASHEL_XVFB_VERBOSE"))
                dup2(devnull, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("Xvfb", argv.data());
        // _exit stops the forked copy from running the parent's atexit handlers or flushing its
        // buffered output.
        _exit(127);
    }
    // Once the parent's copy of the write end is closed, read returns 0 when Xvfb exits, rather
    // than waiting on a writer that is still open.
    close(fds[1]);

    // Xvfb writes the display number followed by a newline once it accepts clients.
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (true) {
        // The 20-second timeout applies to each byte, not to the whole number.
        int ready = poll(&pfd, 1, 20000);
        if (ready <= 0) {
            failure_ = "Xvfb did not report its display in time";
            break;
        }
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) {
            failure_ = "Xvfb exited before reporting its display (is the xvfb package installed?)";
            break;
        }
        if (c == '\n')
            break;
        number.push_back(c);
    }
    close(fds[0]);
    if (failure_.empty() && !number.empty())
        display_ = ":" + number;
    else if (failure_.empty())
        failure_ = "Xvfb reported an empty display";
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        // waitpid is repeated when a signal interrupts it, so an interruption cannot leave the
        // child unreaped.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string run_with_display(const std::string& display, const std::string& command, int* status) {
    std::string full = "DISPLAY=" + display + " " + command;
    std::string out;
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

} // namespace stashel::testing
