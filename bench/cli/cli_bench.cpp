// Whole-process timings of the command-line client, side by side with
// /bin/true in one interleaved run, since the machines are shared and noisy:
// `stashel --version`, and `stashel history --limit 20` against a running
// daemon holding 1,000 entries. Beside them runs a C++ program that only
// prints through the standard streams, linked the way stashel is: the least
// any client linked so can start in on this machine.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon_process.hpp"
#include "figure.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
    std::string label;
    std::vector<std::string> argv;
    std::string target;  // of its median relative to /bin/true's
    std::vector<double> micros;
};

double run_once(std::vector<std::string>& argv, std::vector<char*>& envp) {
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", args[0], status);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // scripts/bench hands its Google Benchmark arguments to every program.
    int rounds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 400;
    stashel::testing::DaemonProcess daemon;
    if (!daemon.ok() || !daemon.start()) {
        std::fprintf(stderr, "daemon did not start: %s\n%s%s", daemon.failure().c_str(), daemon.output().c_str(), daemon.errors().c_str());
        return 1;
    }
    for (int i = 0; i < 1000; ++i) {
        std::string text = fmt::format("entry {:04} {}", i, std::string(90, 'x'));
        auto reply = daemon.request(fmt::format(R"({{"command":"copy","text":"{}"}})", text));
        if (!reply || reply->find("\"success\":true") == std::string::npos) {
            std::fprintf(stderr, "copy %d failed\n", i);
            return 1;
        }
    }
    auto environment = daemon.child_environment();
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string stashel = stashel::testing::DaemonProcess::default_program();
    std::vector<Program> programs = {
        {"/bin/true", {"/bin/true"}, "", {}},
        {"C++ streams program, same linking", {STASHEL_STARTUP_FLOOR}, "-", {}},
        {"stashel --version", {stashel, "--version"}, "<= 2x", {}},
        {"stashel history --limit 20", {stashel, "history", "--limit", "20"}, "<= 2.5x", {}},
    };
    for (auto& program : programs)
        run_once(program.argv, envp);  // warm the page cache
    // Each round runs the programs in a new order: a program started right
    // after `history` finds the daemon still closing that connection, so a
    // fixed order would charge that to whichever program comes next.
    std::vector<std::size_t> order(programs.size());
    std::iota(order.begin(), order.end(), 0);
    std::minstd_rand random(12345);
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t index : order)
            programs[index].micros.push_back(run_once(programs[index].argv, envp));
    }

    double load[3] = {};
    getloadavg(load, 3);
    double base = median(programs[0].micros);
    fmt::print("{} rounds, load average {:.1f} {:.1f} {:.1f}, {} cores\n", rounds, load[0], load[1], load[2],
               sysconf(_SC_NPROCESSORS_ONLN));
    for (auto& program : programs) {
        double m = median(program.micros);
        fmt::print("  {:<34} median {:7.0f} us  {:.2f}x /bin/true\n", program.label, m, m / base);
    }
    for (auto& program : std::span(programs).subspan(1))
        stashel::bench::print_figure(program.label + ", whole process, relative to /bin/true",
                                     median(program.micros) / base, "x", program.target);
    return 0;
}
