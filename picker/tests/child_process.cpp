/*
 * Runs a program for a test in a given environment, with standard input from /dev/null and
 * standard output and error sent to two files in a given directory. `running` polls the child
 * without blocking and, once it has ended, records the exit code and marks it reaped. `wait`
 * repeats that poll until a deadline and then kills the child. The destructor kills and reaps only
 * a child that was never reaped, so each child is waited for once.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "file_text.hpp"

namespace stashel::picker::test {

using stashel::testing::read_file;

std::vector<std::string> with_variable(std::vector<std::string> environment, const std::string& name,
                                       const std::optional<std::string>& value) {
    // Every existing NAME= entry is dropped, including duplicates; a new value is then appended at
    // the end.
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    if (value)
        environment.push_back(name + "=" + *value);
    return environment;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string> environment, const std::filesystem::path& output_dir) {
    // The process id keeps files apart between test processes sharing the directory; the counter
    // keeps them apart between children of one process.
    static int counter = 0;
    std::string stem = std::to_string(getpid()) + "-" + std::to_string(++counter);
    out_path_ = output_dir / (stem + ".out");
    err_path_ = output_dir / (stem + ".err");

    // The pointers refer to the constructor's own copies of the strings, which live until
    // posix_spawn has returned; both arrays end with the required null pointer.
    std::vector<char*> envp;
    for (std::string& s : environment)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // When spawning fails, pid_ stays -1: started() is false, running() is false, and wait()
    // returns no status at once.
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::running() {
    if (pid_ <= 0 || reaped_)
        return false;
    int status = 0;
    // Only a return equal to the child's pid counts as ended; 0 means the child is still running.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // A child ended by a signal leaves no status, so wait reports it like a timeout.
        exit_status_ = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // On timeout the child is killed and reaped here, so the destructor does not wait a
            // second time.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            reaped_ = true;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_status_;
}

std::string ChildProcess::out() const { return read_file(out_path_); }
std::string ChildProcess::err() const { return read_file(err_path_); }

} // namespace stashel::picker::test
