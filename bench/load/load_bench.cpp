// A load test of `stashel daemon` under a private Xvfb: 50 clients send
// sessions of 200 requests (a mix of history, search, status, paste,
// list_pinned, copy, pin and unpin), one after the other on a connection and
// each reply awaited, while an X client takes CLIPBOARD with a new text every
// 10 ms and a subscriber reads every event. Every reply must come and be of
// the right shape, every text the daemon captured must be in its history at
// the end, and the daemon must still answer and quit with status 0. The
// daemon's VmRSS is sampled every second; as nothing is evicted the history
// grows, so its growth is set against what an entry costs, measured first by
// 5,000 copies on a quiet daemon.
//
//   load_bench [--seconds N]     (default 60, or STASHEL_BENCH_LOAD_SECONDS)
//
// Headline figures are printed as "figure | name | value | target" lines.
// The exit status is 1 when a reply was lost or malformed, a captured text
// is missing from the history, or the daemon crashed or did not quit cleanly.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <poll.h>

#include "clipboard_copier.hpp"
#include "daemon_process.hpp"
#include "ipc/protocol.hpp"
#include "ipc/records.hpp"

namespace {

using stashel::bench::ClipboardCopier;
using stashel::ipc::Command;
using stashel::ipc::Response;
using stashel::testing::DaemonProcess;
using stashel::testing::RawConnection;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int client_count = 50;
constexpr int session_requests = 200;
constexpr auto copy_period = 10ms;
// A reply later than this counts as lost.
constexpr auto reply_timeout = 30s;
constexpr std::uint64_t list_limit = 20;
constexpr const char* marker_text = "load marker";
constexpr int calibration_entries = 5000;

// Replies received by all clients so far, for the rate in the progress lines.
std::atomic<std::uint64_t> replies_so_far = 0;

enum class Kind { history, search, status, paste, list_pinned, copy, pin, unpin };
constexpr std::size_t kind_count = 8;
constexpr std::array<const char*, kind_count> kind_names = {"history", "search", "status", "paste",
                                                            "list_pinned", "copy", "pin", "unpin"};

// What a user's tools ask most: lists and status far more than changes.
constexpr std::array mix = {Kind::history, Kind::status, Kind::search,  Kind::history,     Kind::paste,
                            Kind::copy,    Kind::history, Kind::pin,    Kind::list_pinned, Kind::history,
                            Kind::status,  Kind::unpin,   Kind::search, Kind::history,     Kind::paste,
                            Kind::status,  Kind::history, Kind::search, Kind::copy,        Kind::history};

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// VmRSS in KiB; 0 when the process is gone.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::atol(line.c_str() + 6);
    return 0;
}

double mib(double kib) { return kib / 1024.0; }

void figure(const std::string& name, const std::string& value, const std::string& target) {
    std::printf("figure | load: %s | %s | %s\n", name.c_str(), value.c_str(), target.c_str());
}

std::optional<Response> parse_reply(const std::string& line) {
    auto response = Response::deserialize(line);
    if (!response)
        return std::nullopt;
    return *response;
}

// The data of a successful reply to one request on a connection of its own.
std::optional<nlohmann::json> data_of(const DaemonProcess& daemon, const Command& command,
                                      std::chrono::milliseconds timeout = reply_timeout) {
    auto line = daemon.request(command.serialize(), timeout);
    auto response = line ? parse_reply(*line) : std::nullopt;
    if (!response || !response->success)
        return std::nullopt;
    return response->data;
}

std::optional<stashel::ipc::StatusInfo> status_of(const DaemonProcess& daemon) {
    auto data = data_of(daemon, Command{Command::Status{}});
    if (!data)
        return std::nullopt;
    auto status = stashel::ipc::StatusInfo::deserialize(*data);
    return status ? std::optional(*status) : std::nullopt;
}

std::optional<std::vector<stashel::ipc::EntryInfo>> history_of(const DaemonProcess& daemon, std::uint64_t limit) {
    auto data = data_of(daemon, Command{Command::History{limit}}, 120s);
    if (!data)
        return std::nullopt;
    auto entries = stashel::ipc::EntryInfo::deserialize_list(*data);
    return entries ? std::optional(std::move(*entries)) : std::nullopt;
}

bool succeeds(const DaemonProcess& daemon, const Command& command) {
    auto line = daemon.request(command.serialize(), reply_timeout);
    auto response = line ? parse_reply(*line) : std::nullopt;
    return response && response->success;
}

// What one client saw.
struct Tally {
    std::uint64_t served = 0;
    std::uint64_t lost = 0;
    std::uint64_t invalid = 0;
    std::uint64_t failed_connections = 0;
    std::uint64_t sessions = 0;
    std::array<std::uint64_t, kind_count> by_kind{};
    std::vector<float> latency_us;
    std::vector<std::string> faults;

    void fault(std::string text) {
        if (faults.size() < 5)
            faults.push_back(std::move(text));
    }
};

// One client: the ids it last saw and pinned feed its pin and unpin requests.
class Client {
public:
    // first_id: an entry that exists, to pin before a history reply named others.
    Client(const DaemonProcess& daemon, int number, std::uint64_t first_id)
        : daemon_(daemon), number_(number), random_(static_cast<unsigned>(number) + 1), seen_id_(first_id),
          pinned_id_(first_id) {}

    void run(Clock::time_point end) {
        std::size_t position = static_cast<std::size_t>(number_) % mix.size();
        while (Clock::now() < end) {
            RawConnection connection = daemon_.connect();
            if (!connection.ok()) {
                ++tally.failed_connections;
                tally.fault("connect failed");
                std::this_thread::sleep_for(10ms);
                continue;
            }
            ++tally.sessions;
            for (int i = 0; i < session_requests && Clock::now() < end; ++i) {
                const Kind kind = mix[position++ % mix.size()];
                if (!exchange(connection, kind))
                    break;
            }
        }
    }

    Tally tally;

private:
    Command command_for(Kind kind) {
        switch (kind) {
        case Kind::history: return Command{Command::History{list_limit}};
        case Kind::search: {
            // Newest texts, another client's copies, and a miss that walks the whole history.
            static constexpr std::array<const char*, 3> queries = {"LOAD COPY", "client {:02} ", "no such text {}"};
            const std::string query = fmt::format(fmt::runtime(queries[searches_++ % queries.size()]),
                                                  random_() % client_count);
            return Command{Command::Search{query, list_limit}};
        }
        case Kind::status: return Command{Command::Status{}};
        case Kind::paste: return Command{Command::Paste{}};
        case Kind::list_pinned: return Command{Command::ListPinned{}};
        case Kind::copy:
            return Command{Command::Copy{
                fmt::format("client {:02} copy {:06} {:08x}", number_, copies_++, random_())}};
        case Kind::pin:
            pinned_id_ = seen_id_;
            return Command{Command::Pin{pinned_id_}};
        case Kind::unpin: return Command{Command::Unpin{pinned_id_}};
        }
        return Command{Command::Status{}};
    }

    // Sends one request and reads its reply; false when the connection is
    // of no further use.
    bool exchange(RawConnection& connection, Kind kind) {
        const std::string line = command_for(kind).serialize() + "\n";
        const auto start = Clock::now();
        std::optional<std::string> reply;
        if (connection.send(line))
            reply = connection.read_line(reply_timeout);
        if (!reply) {
            ++tally.lost;
            tally.fault(fmt::format("no reply to {}", line.substr(0, line.size() - 1)));
            return false;
        }
        tally.latency_us.push_back(std::chrono::duration<float, std::micro>(Clock::now() - start).count());
        ++tally.served;
        replies_so_far.fetch_add(1, std::memory_order_relaxed);
        ++tally.by_kind[static_cast<std::size_t>(kind)];
        if (auto fault = check(kind, *reply)) {
            ++tally.invalid;
            tally.fault(fmt::format("{} -> {}: {}", line.substr(0, line.size() - 1), reply->substr(0, 200), *fault));
        }
        return true;
    }

    // Nothing when the reply has the shape the request asks for; else what is wrong.
    std::optional<std::string> check(Kind kind, const std::string& line) {
        auto response = parse_reply(line);
        if (!response)
            return "not a reply";
        if (!response->success || response->error)
            return "failure";
        const bool wants_data = kind != Kind::copy && kind != Kind::pin && kind != Kind::unpin;
        if (!wants_data)
            return response->data ? std::optional<std::string>("unexpected data") : std::nullopt;
        if (!response->data)
            return "no data";
        const nlohmann::json& data = *response->data;
        switch (kind) {
        case Kind::history:
        case Kind::search:
        case Kind::list_pinned: {
            auto entries = stashel::ipc::EntryInfo::deserialize_list(data);
            if (!entries)
                return "not an entry list";
            if (kind != Kind::list_pinned && entries->size() > list_limit)
                return "more entries than the limit";
            if (kind == Kind::history && entries->empty())
                return "empty history";
            if (kind == Kind::list_pinned &&
                std::ranges::any_of(*entries, [](const auto& entry) { return !entry.pinned; }))
                return "an unpinned entry among the pinned";
            if (kind == Kind::history)
                seen_id_ = (*entries)[random_() % entries->size()].id;
            return std::nullopt;
        }
        case Kind::status: {
            auto status = stashel::ipc::StatusInfo::deserialize(data);
            if (!status)
                return "not a status";
            if (status->history_count == 0 || !status->current_preview)
                return "status of an empty history";
            return std::nullopt;
        }
        case Kind::paste: {
            auto paste = stashel::ipc::PasteResponse::deserialize(data);
            if (!paste)
                return "not a paste";
            if (paste->content_type != "text" || !paste->text)
                return "not a text";
            return std::nullopt;
        }
        case Kind::copy:
        case Kind::pin:
        case Kind::unpin: break;
        }
        return std::nullopt;
    }

    const DaemonProcess& daemon_;
    int number_;
    std::minstd_rand random_;
    std::uint64_t copies_ = 0;
    std::uint64_t searches_ = 0;
    std::uint64_t seen_id_;
    std::uint64_t pinned_id_;
};

struct Captured {
    std::uint64_t id = 0;
    std::string preview;
};

// A connection in subscription mode, read on its own thread for the whole run.
class Subscriber {
public:
    explicit Subscriber(const DaemonProcess& daemon) : connection_(daemon.connect()) {
        if (connection_.ok() && connection_.send(Command{Command::Subscribe{{"all"}}}.serialize() + "\n"))
            thread_ = std::thread([this] { run(); });
    }
    ~Subscriber() { stop(); }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    bool ok() const { return thread_.joinable(); }

    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // entry_pinned events for id so far.
    std::uint64_t pinned(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return pinned_[id];
    }
    // Waits until `count` entry_pinned events for id have come.
    bool wait_pinned(std::uint64_t id, std::uint64_t count, std::chrono::seconds deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return pinned_[id] >= count; });
    }

    // After stop(): the events by name, the captures from the copier, and
    // lines that were not events.
    std::map<std::string, std::uint64_t> by_name;
    std::vector<Captured> captures;
    std::uint64_t malformed = 0;
    bool closed = false;

private:
    void run() {
        while (!stop_) {
            while (auto line = connection_.read_line(0ms))
                take(*line);
            pollfd pfd{connection_.fd(), POLLIN, 0};
            if (poll(&pfd, 1, 200) <= 0)
                continue;
            // Readable yet no line even after a while: the daemon closed it.
            auto line = connection_.read_line(5s);
            if (!line) {
                closed = true;
                return;
            }
            take(*line);
        }
    }

    void take(const std::string& line) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) {
            ++malformed;
            return;
        }
        const std::string name = event["event"];
        ++by_name[name];
        if (name == "clipboard_changed" && event.value("source", "") == ClipboardCopier::class_name)
            captures.push_back({event.value("id", std::uint64_t{0}), event.value("preview", "")});
        if (name == "entry_pinned") {
            std::lock_guard lock(mutex_);
            ++pinned_[event.value("id", std::uint64_t{0})];
            changed_.notify_all();
        }
    }

    RawConnection connection_;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::uint64_t, std::uint64_t> pinned_;
    std::thread thread_;
};

struct Sample {
    double seconds = 0;
    long rss = 0;  // KiB
    std::uint64_t entries = 0;
};

// Least-squares slope of y over x.
double slope(const std::vector<std::pair<double, double>>& points) {
    if (points.size() < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = static_cast<double>(points.size());
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

float percentile(const std::vector<float>& sorted, double p) {
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

int seconds_from(int argc, char** argv) {
    int seconds = 60;
    if (const char* text = std::getenv("STASHEL_BENCH_LOAD_SECONDS"))
        seconds = std::atoi(text);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (arg.starts_with("--seconds="))
            seconds = std::atoi(arg.c_str() + 10);
        // Others are Google Benchmark flags that scripts/bench passes to every program.
    }
    return std::max(seconds, 2);
}

int run(int seconds) {
    DaemonProcess::Options options;
    // Nothing is evicted: every capture must still be in the history at the end.
    options.config_toml = "[history]\nmax_entries = 100000000\n";
    DaemonProcess daemon(options);
    if (!daemon.ok() || !daemon.start()) {
        std::fprintf(stderr, "daemon did not start: %s\n%s%s", daemon.failure().c_str(), daemon.output().c_str(),
                     daemon.errors().c_str());
        return 1;
    }
    const pid_t pid = daemon.pid();
    bool failed = false;

    // What an entry costs in the daemon's memory, to tell the history's own
    // growth from a leak: texts like the load's, copied on one connection.
    double entry_bytes = 0;
    {
        RawConnection connection = daemon.connect();
        const long before = rss_kib(pid);
        for (int i = 0; i < calibration_entries; ++i) {
            const std::string line =
                Command{Command::Copy{fmt::format("calibration {:06} {:08x}", i, i * 2654435761u)}}.serialize();
            if (!connection.send(line + "\n") || !connection.read_line(reply_timeout)) {
                std::fprintf(stderr, "the calibration copies failed\n");
                return 1;
            }
        }
        entry_bytes = double(rss_kib(pid) - before) * 1024 / calibration_entries;
    }

    // The subscriber is in place once it has seen the marker pinned.
    Subscriber subscriber(daemon);
    std::optional<std::uint64_t> marker;
    if (succeeds(daemon, Command{Command::Copy{marker_text}}))
        if (auto newest = history_of(daemon, 1); newest && !newest->empty())
            marker = newest->front().id;
    if (!subscriber.ok() || !marker || !succeeds(daemon, Command{Command::Pin{*marker}}) ||
        !subscriber.wait_pinned(*marker, 1, 30s) || !succeeds(daemon, Command{Command::Unpin{*marker}})) {
        std::fprintf(stderr, "the subscriber did not get its first event\n");
        return 1;
    }

    ClipboardCopier copier(daemon.display());
    if (!copier.ok()) {
        std::fprintf(stderr, "the X copier could not connect to %s\n", daemon.display().c_str());
        return 1;
    }
    const long rss_start = rss_kib(pid);
    const double warm_up = std::min(10.0, seconds / 6.0);
    std::printf("load average before: %s\n", load_average().c_str());
    std::printf("%d clients x %d requests a session, X copy every %lld ms, %d s (warm-up %.0f s)\n", client_count,
                session_requests, static_cast<long long>(copy_period.count()), seconds, warm_up);
    std::fflush(stdout);

    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(seconds);
    copier.start(copy_period);

    std::vector<Sample> samples;
    std::thread sampler([&] {
        std::uint64_t replies_before = 0;
        for (auto next = begin + 1s; next <= end; next += 1s) {
            std::this_thread::sleep_until(next);
            auto status = status_of(daemon);
            samples.push_back({std::chrono::duration<double>(Clock::now() - begin).count(), rss_kib(pid),
                               status ? status->history_count : 0});
            if (samples.size() % 10 == 0) {
                const std::uint64_t replies = replies_so_far.load(std::memory_order_relaxed);
                std::printf("  %4.0f s: VmRSS %.1f MiB, %llu entries, %.0f replies/s over the last 10 s\n",
                            samples.back().seconds, mib(double(samples.back().rss)),
                            static_cast<unsigned long long>(samples.back().entries),
                            double(replies - replies_before) / 10);
                std::fflush(stdout);
                replies_before = replies;
            }
        }
    });
    std::vector<Client> clients;
    clients.reserve(client_count);
    for (int i = 0; i < client_count; ++i)
        clients.emplace_back(daemon, i, *marker);
    std::vector<std::thread> threads;
    for (auto& client : clients)
        threads.emplace_back([&client, end] { client.run(end); });
    for (auto& thread : threads)
        thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    sampler.join();

    // The copier's last text is the last owner change: once it is the
    // newest entry, every earlier change has been read. A daemon that missed
    // it (its notification read and dropped while another transfer waited)
    // is given the whole deadline, then the check goes on.
    copier.stop_copying();
    const std::vector<std::string> copied = copier.texts();
    bool settled = false;
    for (auto deadline = Clock::now() + 15s; !settled && Clock::now() < deadline;) {
        auto status = status_of(daemon);
        settled = status && !copied.empty() && status->current_preview == copied.back();
        if (!settled)
            std::this_thread::sleep_for(50ms);
    }
    // Events reach the subscriber in order: the marker's second pin comes after every capture.
    const std::uint64_t marker_pins = subscriber.pinned(*marker);
    const bool synced = succeeds(daemon, Command{Command::Pin{*marker}}) &&
                        subscriber.wait_pinned(*marker, marker_pins + 1, 30s);
    subscriber.stop();
    if (!synced) {
        std::printf("the subscriber did not get the final marker event\n");
        failed = true;
    }

    Tally total;
    for (auto& client : clients) {
        const Tally& t = client.tally;
        total.served += t.served;
        total.lost += t.lost;
        total.invalid += t.invalid;
        total.failed_connections += t.failed_connections;
        total.sessions += t.sessions;
        for (std::size_t k = 0; k < kind_count; ++k)
            total.by_kind[k] += t.by_kind[k];
        total.latency_us.insert(total.latency_us.end(), t.latency_us.begin(), t.latency_us.end());
        for (const auto& fault : t.faults)
            total.fault(fault);
    }
    std::sort(total.latency_us.begin(), total.latency_us.end());

    // Every capture the subscriber saw must be in the full history, under
    // its id with its text, and be a text the copier set.
    const auto history = history_of(daemon, std::uint64_t{1} << 40);
    std::unordered_map<std::uint64_t, std::string> by_id;
    std::set<std::string> copier_entries;
    if (history)
        for (const auto& entry : *history) {
            by_id[entry.id] = entry.preview;
            if (entry.source == ClipboardCopier::class_name)
                copier_entries.insert(entry.preview);
        }
    const std::set<std::string> copied_set(copied.begin(), copied.end());
    std::set<std::string> captured;
    std::uint64_t missing = 0, foreign = 0;
    for (const Captured& capture : subscriber.captures) {
        captured.insert(capture.preview);
        auto found = by_id.find(capture.id);
        if (found == by_id.end() || found->second != capture.preview) {
            if (++missing <= 5)
                std::printf("captured but not in the history: %llu %s\n",
                            static_cast<unsigned long long>(capture.id), capture.preview.c_str());
        }
        if (!copied_set.contains(capture.preview) && ++foreign <= 5)
            std::printf("captured a text that was never copied: %s\n", capture.preview.c_str());
    }
    std::uint64_t unseen = 0;
    for (const auto& text : copier_entries)
        unseen += captured.contains(text) ? 0 : 1;

    // The daemon must still be alive and answer, then quit cleanly.
    const bool crashed = daemon.wait_exit(0ms).has_value();
    const bool answers = !crashed && status_of(daemon).has_value();
    const long rss_end = rss_kib(pid);
    std::optional<stashel::testing::ExitStatus> exit;
    if (answers && succeeds(daemon, Command{Command::Quit{}}))
        exit = daemon.wait_exit(120s);
    const bool quit_ok = exit && exit->success();
    std::uint64_t error_lines = 0;
    const std::string log = daemon.output();
    for (std::size_t at = 0, next = 0; at < log.size(); at = next + 1) {
        next = std::min(log.find('\n', at), log.size());
        const std::string_view line(log.data() + at, next - at);
        if (line.find("] [error] ") == std::string_view::npos && line.find("] [critical] ") == std::string_view::npos)
            continue;
        if (++error_lines <= 5)
            std::printf("daemon: %.*s\n", static_cast<int>(line.size()), line.data());
    }

    // Memory: the samples after the warm-up; the history grows by design
    // (nothing is evicted), so the growth is also shown per entry added.
    long rss_warm = rss_start, rss_max = rss_start;
    std::uint64_t entries_warm = 0, entries_end = 0;
    std::vector<std::pair<double, double>> rss_trend;
    for (const Sample& s : samples) {
        rss_max = std::max(rss_max, s.rss);
        if (s.seconds < warm_up)
            continue;
        if (rss_trend.empty()) {
            rss_warm = s.rss;
            entries_warm = s.entries;
        }
        rss_trend.emplace_back(s.seconds, double(s.rss));
        entries_end = s.entries;
    }
    const long rss_last = samples.empty() ? rss_start : samples.back().rss;
    const double growth_kib = double(rss_last - rss_warm);
    const std::uint64_t entries_added = entries_end > entries_warm ? entries_end - entries_warm : 0;

    std::printf("load average after: %s\n", load_average().c_str());
    std::printf("requests by kind:");
    for (std::size_t k = 0; k < kind_count; ++k)
        std::printf(" %s %llu", kind_names[k], static_cast<unsigned long long>(total.by_kind[k]));
    std::printf("\nsessions %llu; events by name:", static_cast<unsigned long long>(total.sessions));
    for (const auto& [name, count] : subscriber.by_name)
        std::printf(" %s %llu", name.c_str(), static_cast<unsigned long long>(count));
    std::printf("\nX conversions answered %llu, refused %llu; history %zu entries at the end\n",
                static_cast<unsigned long long>(copier.answered()), static_cast<unsigned long long>(copier.refused()),
                history ? history->size() : 0);
    for (const auto& fault : total.faults)
        std::printf("fault: %s\n", fault.c_str());

    std::uint64_t events = 0;
    for (const auto& [name, count] : subscriber.by_name)
        events += count;
    figure("requests served", fmt::format("{}", total.served), "-");
    figure("requests per second", fmt::format("{:.0f}/s", double(total.served) / elapsed), "-");
    figure("reply latency p50", fmt::format("{:.3f} ms", percentile(total.latency_us, 0.50) / 1000), "-");
    figure("reply latency p99", fmt::format("{:.3f} ms", percentile(total.latency_us, 0.99) / 1000), "-");
    figure("reply latency max",
           fmt::format("{:.3f} ms", total.latency_us.empty() ? 0.f : total.latency_us.back() / 1000), "-");
    figure("lost replies", fmt::format("{}", total.lost), "0");
    figure("invalid replies", fmt::format("{}", total.invalid), "0");
    figure("failed connections", fmt::format("{}", total.failed_connections), "0");
    figure("RSS at start", fmt::format("{:.1f} MiB", mib(double(rss_start))), "-");
    figure("RSS after warm-up", fmt::format("{:.1f} MiB", mib(double(rss_warm))), "-");
    figure("RSS at end", fmt::format("{:.1f} MiB", mib(double(rss_last))), "-");
    figure("RSS max", fmt::format("{:.1f} MiB", mib(double(rss_max))), "-");
    // The whole history as one reply is built in memory at once.
    figure("RSS after the full history reply", fmt::format("{:.1f} MiB", mib(double(rss_end))), "-");
    figure("RSS growth after warm-up", fmt::format("{:.1f} MiB", mib(growth_kib)), "flat");
    figure("RSS trend after warm-up", fmt::format("{:.1f} KiB/s", slope(rss_trend)), "-");
    figure("history entries added after warm-up", fmt::format("{}", entries_added), "-");
    figure("RSS growth per entry added after warm-up",
           fmt::format("{:.0f} B", entries_added ? growth_kib * 1024 / double(entries_added) : 0.0), "-");
    figure("RSS per entry of a quiet history", fmt::format("{:.0f} B", entry_bytes), "-");
    figure("RSS growth after warm-up beyond the entries added",
           fmt::format("{:.1f} MiB", mib(growth_kib - double(entries_added) * entry_bytes / 1024)), "flat");
    figure("texts copied by the X client", fmt::format("{}", copied.size()), "-");
    figure("texts captured by the daemon", fmt::format("{}", captured.size()), "-");
    figure("last copied text captured", settled ? "yes" : "no", "yes");
    figure("captured texts missing from the history", fmt::format("{}", missing), "0");
    figure("captured texts never copied", fmt::format("{}", foreign), "0");
    figure("captured texts in the history without an event", fmt::format("{}", unseen), "-");
    figure("events received", fmt::format("{}", events), "-");
    figure("malformed event lines", fmt::format("{}", subscriber.malformed), "0");
    figure("daemon error log lines", fmt::format("{}", error_lines), "0");
    figure("daemon alive and answering", answers ? "yes" : "no", "yes");
    figure("quit exit status",
           exit ? (exit->exited ? fmt::format("{}", exit->code) : fmt::format("signal {}", exit->signal)) : "none",
           "0");

    failed |= total.lost > 0 || total.invalid > 0 || total.failed_connections > 0 || !history || missing > 0 ||
              foreign > 0 || subscriber.malformed > 0 || subscriber.closed || !answers || !quit_ok;
    if (failed)
        std::printf("load test FAILED\n%s", daemon.errors().c_str());
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (DaemonProcess::default_program().empty()) {
        std::fprintf(stderr, "no stashel program was built\n");
        return 1;
    }
    return run(seconds_from(argc, argv));
}
