// End-to-end figures of `stashel daemon` under a private Xvfb: request round
// trips, resident memory, idle wake-ups and CPU, start-up to a socket that
// answers, the final save, and status round trips while subscribers that
// never read are sent events. Medians of repeated runs; the machine's load
// average is printed before and after, since these machines are shared.
// STASHEL_BENCH_IDLE_SECONDS shortens the idle measurement (default 60).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <filesystem>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon_process.hpp"
#include "figure.hpp"

namespace {

using stashel::testing::DaemonProcess;
using stashel::testing::RawConnection;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Takes the upper middle of the sorted copy: for four values it returns the third. An empty set
// gives 0. Failed runs are pushed as -1, so a negative median, printed as "failed", comes out only
// when more than half the runs failed (4 of 7, 3 of 5).
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Reads the first three whitespace-separated fields of /proc/loadavg, the 1, 5 and 15 minute
// averages. If the file cannot be read, the strings stay empty and two spaces are returned.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Returns the rest of the first line that starts with key and a colon, with leading whitespace
// kept. For example "VmRSS:\t  1234 kB" gives "\t  1234 kB", which atoll still reads as 1234
// because it skips leading whitespace. Returns an empty string when the key is absent or the file
// is unreadable.
std::string proc_field(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":"))
            return line.substr(key.size() + 1);
    return {};
}

// Context switches of every thread: each one is a wake-up of a thread that slept.
long long wakeups(pid_t pid) {
    long long total = 0;
    // Walks /proc/<pid>/task so that every thread's counts are summed, not only the main thread's.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const auto status = (task.path() / "status").string();
        // Both kinds are added: a thread that blocked, and a thread that was preempted, each had
        // to be woken again.
        total += std::atoll(proc_field(status, "voluntary_ctxt_switches").c_str());
        total += std::atoll(proc_field(status, "nonvoluntary_ctxt_switches").c_str());
    }
    return total;
}

// utime + stime in clock ticks.
long long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Starts after the last ')' plus its following space, so a command name holding spaces or
    // parentheses cannot shift the fields. The first field read is the state, field 3 of
    // /proc/<pid>/stat, which is why the counter below starts at 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        // Fields 14 and 15 are utime and stime. The loop stops at 15, and the rest of the line is
        // never parsed.
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// The timings below are negative where the daemon did not start, stop or log its save.
void print_figure(const std::string& name, double value, std::string_view unit, std::string_view target) {
    // Sends a negative value to the overload that prints "failed", so a run that did not complete
    // never shows up as a timing.
    if (value < 0)
        stashel::bench::print_figure(name, "failed", target);
    else
        stashel::bench::print_figure(name, value, unit, target);
}

bool expect_ok(RawConnection& connection, const std::string& line) {
    // True only when the reply line is exactly {"success":true}. A reply that carries data or an
    // error counts as a failure, and so does a read that gets no line within 60 s.
    return connection.send(line + "\n") && connection.read_line(60s) == std::string(R"({"success":true})");
}

// Puts text into the JSON without escaping, so text must hold no quotes or backslashes. Every
// caller here passes such text.
std::string copy_line(const std::string& text) { return R"({"command":"copy","text":")" + text + "\"}"; }

// Milliseconds from spawning the daemon until a status request is answered.
double time_to_answer(DaemonProcess& daemon) {
    // The clock starts before spawn, so process creation counts toward the figure. A new
    // connection is tried on each attempt because connecting fails until the socket exists, with
    // 200 µs between tries and 30 s in all.
    const auto start = Clock::now();
    if (!daemon.spawn())
        return -1;
    while (Clock::now() - start < 30s) {
        RawConnection connection = daemon.connect();
        if (connection.ok() && connection.send("{\"command\":\"status\"}\n") && connection.read_line(30s))
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Returns -1 at once when the daemon has exited, rather than polling out the 30 s.
        if (!daemon.running())
            return -1;
        usleep(200);
    }
    return -1;
}

// Milliseconds of the line's log time stamp ("[2026-12-15 23:45:43.513] ...").
double stamp_ms(const std::string& log, std::size_t at) {
    // Finds the start of the line that holds at, then takes 25 characters, the length of a
    // bracketed stamp like the one shown.
    const std::size_t line = log.rfind('\n', at);
    const std::string stamp = log.substr(line == std::string::npos ? 0 : line + 1, 25);
    int hours = 0, minutes = 0;
    double seconds = 0;
    // The date fields are skipped with %*d, so only the time of day is read: 23:45:43.513 gives
    // ((23*60+45)*60+43.513)*1000 = 85543513 ms.
    std::sscanf(stamp.c_str(), "[%*d-%*d-%*d %d:%d:%lf]", &hours, &minutes, &seconds);
    return ((hours * 60 + minutes) * 60 + seconds) * 1000;
}

// The last final save in the log: its "Saving history to" line to "Daemon stopped".
double final_save_ms(const std::string& log) {
    // Finds the last "Daemon stopped", then the last "Saving history to" before it. When the
    // output holds several runs, the pair therefore comes from the latest run.
    const std::size_t stopped = log.rfind("Daemon stopped");
    const std::size_t saving = log.rfind("Saving history to", stopped);
    // When stopped is npos, the second rfind searches the whole log. The check therefore tests
    // both positions, and a missing line gives -1.
    if (stopped == std::string::npos || saving == std::string::npos)
        return -1;
    return stamp_ms(log, stopped) - stamp_ms(log, saving);
}

// Milliseconds from quit to the daemon's exit.
double time_to_stop(DaemonProcess& daemon) {
    const auto start = Clock::now();
    // The time includes the quit request and waiting up to 60 s for the exit. It is returned
    // whether or not the daemon exited within that wait.
    daemon.request(R"({"command":"quit"})");
    daemon.wait_exit(60s);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Fills one daemon with 1,000 texts over one connection, then takes three figures in order:
// resident memory, history round trips (first on that connection, then on a new one each), and
// idle wake-ups and CPU once the connection is closed.
int round_trips_and_memory() {
    DaemonProcess daemon;
    if (!daemon.ok() || !daemon.start()) {
        std::cerr << "daemon did not start: " << daemon.failure() << daemon.errors() << "\n";
        return 1;
    }
    RawConnection connection = daemon.connect();
    for (int i = 0; i < 1000; ++i) {
        std::string text = "entry " + std::to_string(i) + " ";
        // Pads with 'x' to exactly 100 bytes: "entry 7 " is 8 characters, followed by 92 x's.
        text.resize(100, 'x');
        if (!expect_ok(connection, copy_line(text)))
            return 1;
    }
    const std::string rss = proc_field("/proc/" + std::to_string(daemon.pid()) + "/status", "VmRSS");
    std::printf("VmRSS with 1,000 text entries of 100 bytes: %s (target < 10 MiB)\n", rss.c_str());
    // VmRSS is reported in kB, so dividing by 1024 gives MiB: 8192 kB becomes 8 MiB.
    print_figure("daemon VmRSS with 1,000 texts of 100 bytes", double(std::atoll(rss.c_str())) / 1024, "MiB",
                 "< 10 MiB");

    const std::string history = "{\"command\":\"history\",\"limit\":20}\n";
    std::vector<double> same, fresh;
    // Only the time is kept from these 3,000 requests; the replies are read but not checked.
    for (int i = 0; i < 3000; ++i) {
        const auto start = Clock::now();
        connection.send(history);
        connection.read_line(60s);
        same.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    for (int i = 0; i < 1000; ++i) {
        const auto start = Clock::now();
        // request is used here for the figure labelled as one new connection per request, to
        // compare with the reused connection above.
        daemon.request(history);
        fresh.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("history limit 20 of 1,000 entries, round trip on one connection: median %.1f us (target < 100 us)\n",
                median(same));
    std::printf("  the same with a new connection per request: median %.1f us\n", median(fresh));
    print_figure("daemon round trip, history limit 20 of 1,000 entries", median(same), "us", "< 100 us");
    print_figure("daemon round trip, the same on a new connection each", median(fresh), "us", "-");

    const char* seconds_text = std::getenv("STASHEL_BENCH_IDLE_SECONDS");
    // A value of zero or one that is not a number gives 1 s, never a division by zero below.
    const int seconds = seconds_text ? std::max(1, std::atoi(seconds_text)) : 60;
    // Closed before the idle window, so no client connection is open while wake-ups and CPU are
    // counted.
    connection.close();
    const long long wakeups_before = wakeups(daemon.pid());
    const long long ticks_before = cpu_ticks(daemon.pid());
    sleep(static_cast<unsigned>(seconds));
    const double per_second = double(wakeups(daemon.pid()) - wakeups_before) / seconds;
    // Converts the tick delta to seconds of CPU per second of wall time, as a percentage. For
    // example, 6 ticks at 100 ticks per second over 60 s is 0.06 s / 60 s = 0.1 %.
    const double cpu = 100.0 * double(cpu_ticks(daemon.pid()) - ticks_before) / double(sysconf(_SC_CLK_TCK)) / seconds;
    std::printf("idle over %d s at the default poll interval: %.2f wake-ups/s (target <= 5), CPU %.3f %% (target < 0.1 %%)\n",
                seconds, per_second, cpu);
    print_figure("daemon idle wake-ups over " + std::to_string(seconds) + " s", per_second, "/s", "<= 5 /s");
    print_figure("daemon idle CPU over " + std::to_string(seconds) + " s", cpu, "%", "< 0.1 %");
    return 0;
}

// Takes the start-up and save figures: seven starts with no history file, then one run that builds
// a history of about 70 MB, then five starts, quits and saves with that file.
int start_up_and_save() {
    DaemonProcess daemon;
    if (!daemon.ok())
        return 1;
    std::vector<double> empty_starts;
    for (int i = 0; i < 7; ++i) {
        // Removed before each start, so every start in this loop finds no history file, whatever
        // the previous quit left behind.
        std::filesystem::remove(daemon.history_file());
        empty_starts.push_back(time_to_answer(daemon));
        time_to_stop(daemon);
    }
    std::printf("stashel daemon to the socket answering, no history file: median %.1f ms (target < 50 ms)\n",
                median(empty_starts));
    print_figure("daemon start to socket answering, no history file", median(empty_starts), "ms", "< 50 ms");

    // A history file of ~70 MB: 990 texts of 1 KB and 10 images of 5 MiB.
    std::filesystem::remove(daemon.history_file());
    // The file was just removed, so this daemon begins empty and the history below is the whole
    // file.
    if (!daemon.start())
        return 1;
    RawConnection connection = daemon.connect();
    for (int i = 0; i < 990; ++i) {
        std::string text = "text " + std::to_string(i) + " ";
        text.resize(1024, 'y');
        if (!expect_ok(connection, copy_line(text)))
            return 1;
    }
    for (int i = 0; i < 10; ++i) {
        // Base64 of 5 MiB of varied bytes (the daemon stores images unread).
        std::string data;
        const std::size_t bytes = 5 * 1024 * 1024;
        // The Base64 length of 5 MiB: 5242880 / 3 * 4 + 4 = 6990508 characters.
        data.reserve(bytes / 3 * 4 + 4);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        unsigned state = 12345u + static_cast<unsigned>(i);
        // Makes (5242880 + 2) / 3 * 4 = 6990508 characters. The substr below keeps the first
        // 6990504, a whole number of four-character groups with no padding.
        for (std::size_t n = 0; n < (bytes + 2) / 3 * 4; ++n) {
            // A linear congruential step seeded per image. Bits 16 to 21 pick one of the 64 Base64
            // characters, so each image differs.
            state = state * 1103515245u + 12345u;
            data.push_back(alphabet[(state >> 16) & 63]);
        }
        if (!expect_ok(connection,
                       R"({"command":"copy_image","data":")" + data.substr(0, bytes / 3 * 4) + R"(","mime_type":"image/png"})"))
            return 1;
    }
    connection.close();
    // Stopping makes the daemon write the history, so the file size is read only after the quit.
    time_to_stop(daemon);
    const auto size = std::filesystem::file_size(daemon.history_file());

    std::vector<double> full_starts, stops, saves;
    for (int i = 0; i < 5; ++i) {
        full_starts.push_back(time_to_answer(daemon));
        stops.push_back(time_to_stop(daemon));
        // Reads the log of the run just stopped; final_save_ms picks out the latest save in it.
        saves.push_back(final_save_ms(daemon.output()));
    }
    std::printf("stashel daemon to the socket answering, %.1f MB history file: median %.1f ms (target < 400 ms)\n",
                double(size) / 1e6, median(full_starts));
    std::printf("final save of that history (log lines): median %.0f ms (target < 300 ms); quit to exit: median %.1f ms\n",
                median(saves), median(stops));
    print_figure("daemon start to socket answering, ~70 MB history file", median(full_starts), "ms", "< 400 ms");
    print_figure("daemon final save of that history", median(saves), "ms", "< 300 ms");
    print_figure("daemon quit to exit with that history", median(stops), "ms", "-");
    return 0;
}

// The value below which the share p of the sorted values lies.
double percentile(const std::vector<double>& sorted, double p) {
    // Returns -1 on an empty set, which print_figure shows as "failed".
    if (sorted.empty())
        return -1;
    // Index floor(p * n), capped at n - 1. With 20 values, p = 0.95 gives index 19, the maximum,
    // and p = 0.5 gives index 10.
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// Ten subscribers to every event that never read (receive buffers of
// 4 KiB), 3,000 pins and unpins on one other connection, and a status
// request on a new connection every 50 ms meanwhile; in five rounds, each
// with ten new subscribers. The status round trips in milliseconds; false
// when a request failed.
bool stalled_subscribers_round(DaemonProcess& daemon, std::vector<double>& latencies, double& produce_ms) {
    // The subscribers live only in this vector, so each round opens ten new ones and closes them
    // when it returns.
    std::vector<RawConnection> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.push_back(daemon.connect());
        const int size = 4096;
        ::setsockopt(stalled.back().fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (!stalled.back().send(R"({"command":"subscribe","events":["all"]})" "\n"))
            return false;
    }
    // The subscriptions reach the loop well within this.
    usleep(200 * 1000);

    // failed is shared by the producer and the status loop, and either side may set it. producing
    // ends the status loop once the producer has sent its 3,000 commands.
    std::atomic<bool> failed = false;
    std::atomic<bool> producing = true;
    const auto start = Clock::now();
    std::thread producer([&] {
        RawConnection connection = daemon.connect();
        // Alternates pin and unpin on id 1 and stops early on the first reply that is not a plain
        // success.
        for (int i = 0; i < 3000 && !failed; ++i)
            if (!expect_ok(connection, i % 2 == 0 ? R"({"command":"pin","id":1})" : R"({"command":"unpin","id":1})"))
                failed = true;
        producing = false;
    });
    // The status requests keep a fixed 50 ms grid. sleep_until returns at once when next is
    // already past, so a slow request does not push later ones back.
    auto next = Clock::now();
    while (producing) {
        const auto sent = Clock::now();
        // A failed status request does not end the loop. Its time is still recorded, and the round
        // returns false at the end.
        if (!daemon.request(R"({"command":"status"})", 60s))
            failed = true;
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        next += 50ms;
        std::this_thread::sleep_until(next);
    }
    producer.join();
    // Taken after join, so the span runs from the producer's start to the last status sleep, and
    // may include up to one 50 ms wait.
    produce_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return !failed;
}

int status_beside_stalled_subscribers() {
    DaemonProcess daemon;
    if (!daemon.ok() || !daemon.start()) {
        std::cerr << "daemon did not start: " << daemon.failure() << daemon.errors() << "\n";
        return 1;
    }
    // Gives the new history an entry for the pin and unpin commands to act on.
    if (!daemon.request(copy_line("pinned and unpinned")))
        return 1;
    std::vector<double> latencies, rounds;
    for (int round = 0; round < 5; ++round) {
        double produce_ms = 0;
        if (!stalled_subscribers_round(daemon, latencies, produce_ms))
            return 1;
        rounds.push_back(produce_ms);
    }
    // Sorted once for percentile, which needs a sorted set; back() is then the maximum.
    std::sort(latencies.begin(), latencies.end());
    std::printf("status beside 10 subscribers that never read, during 3,000 pins and unpins (5 rounds, median %.0f ms "
                "each): %zu requests, p50 %.2f ms, p95 %.2f ms, max %.2f ms\n",
                median(rounds), latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.95),
                latencies.back());
    const std::string name = "daemon status beside 10 subscribers that never read, during 3,000 pins and unpins";
    print_figure(name + ", p50", percentile(latencies, 0.5), "ms", "-");
    print_figure(name + ", p95", percentile(latencies, 0.95), "ms", "< 5 ms");
    print_figure(name + ", max", latencies.back(), "ms", "-");
    print_figure("daemon 3,000 pins and unpins beside 10 subscribers that never read", median(rounds), "ms", "-");
    return 0;
}

} // namespace

int main() {
    // Stops at once when there is no stashel binary to run, before any daemon is spawned.
    if (DaemonProcess::default_program().empty()) {
        std::cerr << "no stashel program was built\n";
        return 1;
    }
    std::printf("load average before: %s\n", load_average().c_str());
    // The three parts run in this order whatever the earlier ones returned. Their statuses are
    // OR'd, so a failure in any of them makes the exit status nonzero.
    int status = start_up_and_save();
    status |= round_trips_and_memory();
    status |= status_beside_stalled_subscribers();
    std::printf("load average after: %s\n", load_average().c_str());
    return status;
}
