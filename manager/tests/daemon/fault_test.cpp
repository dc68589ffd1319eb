// The daemon under faults, end to end: the real `stashel daemon` killed in
// the middle of a save, saving onto a full disk, losing its X server,
// stopped while clients are in the middle of their requests, left by
// subscribers that hang up, and out of memory in its loop.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clipboard/history.hpp"
#include "daemon_process.hpp"
#include "file_text.hpp"
#include "mapped_bytes.hpp"
#include "ipc/protocol.hpp"
#include "support/base64.hpp"
#include "xvfb_server.hpp"

namespace stashel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::DaemonProcess;
using testing::RawConnection;
using testing::XvfbServer;

using testing::mapped_bytes;
using testing::read_file;
using testing::write_file;

// One history entry as the test knows it: the file must give it back whole.
struct KnownEntry {
    std::uint64_t id;
    clipboard::ClipboardContent content;
};

// The history file as the daemon reads it, made directly: the daemon is
// not needed to fill it, and tens of megabytes come in milliseconds.
std::string history_json(const std::vector<KnownEntry>& entries) {
    std::string out = "[";
    for (const KnownEntry& entry : entries) {
        if (out.size() > 1)
            out += ",";
        out += "\n  {\"id\": " + std::to_string(entry.id) + ", \"content\": {";
        if (const auto* text = entry.content.as_text()) {
            // Plain letters and digits only: nothing to escape.
            out.append("\"type\": \"text\", \"text\": \"").append(text->text).append("\"");
        } else {
            const auto* image = entry.content.as_image();
            out.append("\"type\": \"image\", \"data\": \"");
            support::base64::encode_into(image->data, out);
            out.append("\", \"mime_type\": \"").append(image->mime_type).append("\"");
        }
        out += "}, \"timestamp\": 1700000000000, \"hash\": \"hash-" + std::to_string(entry.id) + "\"}";
    }
    return out + "\n]";
}

// Loads the file as the daemon's next start would; a failure is the fault.
std::expected<clipboard::ClipboardHistory, Error> load(const fs::path& path) {
    return clipboard::ClipboardHistory::load_or_new(path, 1000, true);
}

bool holds_exactly(const clipboard::ClipboardHistory& history, const std::vector<KnownEntry>& expected) {
    if (history.entries.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (history.entries[i].id != expected[i].id || !(history.entries[i].content == expected[i].content))
            return false;
    return true;
}

// Files beside the history file: a save's temporary file while it writes.
std::vector<fs::path> others_beside(const fs::path& file) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(file.parent_path(), ec))
        if (item.path() != file)
            found.push_back(item.path());
    return found;
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Waits until the daemon's log, from byte `from` on, holds the text `times` times.
bool wait_for_count(const DaemonProcess& daemon, std::string_view text, std::size_t times, std::size_t from = 0,
                    std::chrono::milliseconds deadline_after = 60s) {
    const auto deadline = Clock::now() + deadline_after;
    while (count_of(daemon.output().substr(from), text) < times) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string reply(const DaemonProcess& daemon, std::string_view line) {
    return daemon.request(line, 60s).value_or("<no reply>");
}

std::string copy_line(std::string_view text) { return R"({"command":"copy","text":")" + std::string(text) + "\"}"; }

std::string letters(std::size_t size, char letter) { return std::string(size, letter); }

class DaemonFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (DaemonProcess::default_program().empty())
            GTEST_SKIP() << "this build has no stashel program";
    }
};

// Kill -9 during the save of a large history ---------------------------------

// When, during the daemon's final save, the test kills it.
enum class KillPoint {
    temporary_appears,   // the temporary file exists
    half_written,        // half of the new text is in it
    all_written,         // it has its full size (flush or rename to come)
    renamed,             // the new file is in place; the daemon still runs
};

TEST_F(DaemonFaultTest, AKillDuringASaveLeavesTheOldOrTheNewFileWhole) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();

    // About 70 MB: six large texts and one large image, ids 7 down to 1.
    std::vector<KnownEntry> known;
    for (std::uint64_t id = 7; id >= 2; --id)
        known.push_back({id, clipboard::ClipboardContent::text("entry" + std::to_string(id) +
                                                              letters(10 << 20, char('a' + id)))});
    std::vector<std::uint8_t> pixels(8 << 20);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    known.push_back({1, clipboard::ClipboardContent::image(std::move(pixels), "image/png")});
    write_file(daemon.history_file(), history_json(known));
    const auto file_size = fs::file_size(daemon.history_file());
    ASSERT_GT(file_size, 70u << 20);

    const std::vector<KillPoint> points = {KillPoint::temporary_appears, KillPoint::half_written,
                                           KillPoint::all_written, KillPoint::renamed};
    std::uint64_t next_id = 8;
    for (std::size_t round = 0; round < points.size(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The start loads what the last kill left, stray temporary files
        // beside it or not.
        const std::size_t log_start = daemon.output().size();
        ASSERT_TRUE(daemon.start({}, 120s)) << daemon.output() << daemon.errors();
        EXPECT_NE(reply(daemon, R"({"command":"status"})").find("\"history_count\":" + std::to_string(known.size())),
                  std::string::npos);
        // The save tick right after start-up; a reply served after it shows
        // that save has ended.
        ASSERT_TRUE(wait_for_count(daemon, "Saving history to", 1, log_start));
        ASSERT_EQ(reply(daemon, R"({"command":"status"})").find("\"success\":true"), 1u);

        const std::string marker = "marker" + std::to_string(round);
        ASSERT_EQ(reply(daemon, copy_line(marker)), R"({"success":true})");
        std::vector<KnownEntry> with_marker = known;
        with_marker.insert(with_marker.begin(), {next_id, clipboard::ClipboardContent::text(marker)});

        struct stat before {};
        ASSERT_EQ(stat(daemon.history_file().c_str(), &before), 0);
        const std::string old_text = read_file(daemon.history_file());
        const std::vector<fs::path> strays = others_beside(daemon.history_file());
        ASSERT_TRUE(daemon.send_signal(SIGTERM));

        // Watch the directory until the moment of this round, then kill.
        const auto deadline = Clock::now() + 120s;
        bool killed = false;
        while (!killed && Clock::now() < deadline) {
            if (daemon.wait_exit(0ms))
                break;  // the save ended before the moment came: the new file
            std::uintmax_t written = 0;
            bool temporary = false;
            for (const fs::path& other : others_beside(daemon.history_file())) {
                if (std::ranges::find(strays, other) != strays.end())
                    continue;
                std::error_code ec;
                auto size = fs::file_size(other, ec);
                temporary = temporary || !ec;
                written = std::max(written, ec ? 0 : size);
            }
            struct stat now {};
            const bool replaced = stat(daemon.history_file().c_str(), &now) == 0 && now.st_ino != before.st_ino;
            bool due = false;
            switch (points[round]) {
            case KillPoint::temporary_appears: due = temporary; break;
            case KillPoint::half_written: due = written >= file_size / 2; break;
            case KillPoint::all_written: due = written >= file_size; break;
            case KillPoint::renamed: due = replaced; break;
            }
            if (due) {
                killed = daemon.send_signal(SIGKILL);
                break;
            }
            std::this_thread::sleep_for(500us);
        }
        auto status = daemon.wait_exit(60s);
        ASSERT_TRUE(status);
        // A kill that came as the daemon ended finds it stopped in order.
        EXPECT_TRUE(status->signal == SIGKILL || status->success()) << "killed: " << killed << "\n" << daemon.errors();

        // The old file, byte for byte; or else the new one, whole.
        if (read_file(daemon.history_file()) == old_text)
            continue;
        auto left = load(daemon.history_file());
        ASSERT_TRUE(left) << left.error().message();
        EXPECT_TRUE(holds_exactly(*left, with_marker)) << "the file holds neither the old nor the new history";
        known = std::move(with_marker);
        ++next_id;
    }

    const std::size_t log_start = daemon.output().size();
    ASSERT_TRUE(daemon.start({}, 120s)) << daemon.output() << daemon.errors();
    // The first save that succeeds removes what the killed ones left.
    ASSERT_TRUE(wait_for_count(daemon, "Saving history to", 1, log_start));
    ASSERT_EQ(reply(daemon, R"({"command":"status"})").find("\"success\":true"), 1u);
    EXPECT_EQ(others_beside(daemon.history_file()), std::vector<fs::path>{});
    const std::string listed = reply(daemon, R"({"command":"history","limit":100})");
    std::string ids;
    const std::regex id_pattern(R"("id":(\d+))");
    for (std::sregex_iterator it(listed.begin(), listed.end(), id_pattern), end; it != end; ++it)
        ids += (*it)[1].str() + " ";
    std::string expected_ids;
    for (const KnownEntry& entry : known)
        expected_ids += std::to_string(entry.id) + " ";
    EXPECT_EQ(ids, expected_ids);
    EXPECT_EQ(reply(daemon, R"({"command":"quit"})"), R"({"success":true})");
    auto status = daemon.wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << daemon.errors();
}

// A save that cannot write ----------------------------------------------------

// A tmpfs of its own, unmounted at the end; mounted() is false where the
// test may not mount (an unprivileged container).
class TmpfsMount {
public:
    TmpfsMount(fs::path path, std::size_t bytes) : path_(std::move(path)) {
        fs::create_directories(path_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }

private:
    fs::path path_;
    bool mounted_ = false;
};

// Fills the file system that holds path until a write fails.
void fill(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
}

struct SaveFault {
    std::string name;
    bool full_disk;  // else a file-size limit on the daemon
    std::string error_text;
};

void PrintTo(const SaveFault& fault, std::ostream* out) { *out << fault.name; }

// The daemon with its history on a small tmpfs of its own, or with a limit
// on the size of the files it writes: either way a save finds no room.
class SaveFaultTest : public DaemonFaultTest, public ::testing::WithParamInterface<SaveFault> {
protected:
    static constexpr rlim_t size_limit = 64 << 10;

    void SetUp() override {
        DaemonFaultTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(daemon.ok()) << daemon.failure();
        history = daemon.history_file();
        if (GetParam().full_disk) {
            disk.emplace(daemon.root() / "disk", 1 << 20);
            if (!disk->mounted())
                GTEST_SKIP() << "mounting a tmpfs is not permitted here";
            history = daemon.root() / "disk" / "history.json";
            daemon.write_config("[history]\npersist_path = \"" + history.string() + "\"\n");
        }
    }

    fs::path filler() const { return daemon.root() / "disk" / "filler"; }

    // Starts the daemon with no room for its first save, the one right
    // after start-up.
    void start_without_room() {
        if (GetParam().full_disk) {
            fill(filler());
            ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
            return;
        }
        // Set on this process around the fork, the limit is the child's from
        // its first instruction on.
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = size_limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool spawned = daemon.spawn();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        ASSERT_TRUE(spawned);
        ASSERT_TRUE(daemon.wait_ready()) << daemon.output() << daemon.errors();
    }

    void take_room() {
        if (GetParam().full_disk) {
            fill(filler());
        } else {
            const rlimit limited{size_limit, RLIM_INFINITY};
            ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_FSIZE, &limited, nullptr), 0);
        }
    }

    void give_room() {
        if (GetParam().full_disk) {
            fs::remove(filler());
        } else {
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
        }
    }

    // Declared first, gone last: the tmpfs is unmounted before the daemon's
    // directory, which holds its mount point, is removed.
    DaemonProcess daemon;
    std::optional<TmpfsMount> disk;
    fs::path history;
};

TEST_P(SaveFaultTest, AFailedSaveKeepsTheOldFileAndTheDaemonGoesOn) {
    std::vector<KnownEntry> old;
    for (std::uint64_t id = 4; id >= 1; --id)
        old.push_back({id, clipboard::ClipboardContent::text("old" + std::to_string(id) + letters(64 << 10, 'o'))});
    const std::string old_text = history_json(old);
    write_file(history, old_text);
    start_without_room();

    // The save tick right after start-up fails, the error is logged and
    // the daemon goes on answering.
    ASSERT_TRUE(daemon.wait_for_output("Error saving history: ", 60s)) << daemon.output() << daemon.errors();
    EXPECT_NE(daemon.output().find(GetParam().error_text), std::string::npos) << daemon.output();
    EXPECT_EQ(reply(daemon, copy_line("new")), R"({"success":true})");
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find("\"history_count\":5"), std::string::npos);
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(read_file(history), old_text);
    std::vector<fs::path> beside = others_beside(history);
    std::erase(beside, filler());
    EXPECT_EQ(beside, std::vector<fs::path>{}) << "the failed save left its temporary file";

    // Room again: the final save succeeds.
    give_room();
    EXPECT_EQ(reply(daemon, R"({"command":"quit"})"), R"({"success":true})");
    auto status = daemon.wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << "signal " << status->signal << "\n" << daemon.errors();
    auto saved = load(history);
    ASSERT_TRUE(saved) << saved.error().message();
    std::vector<KnownEntry> now = old;
    now.insert(now.begin(), {5, clipboard::ClipboardContent::text("new")});
    EXPECT_TRUE(holds_exactly(*saved, now));
}

TEST_P(SaveFaultTest, AFailedFinalSaveKeepsTheOldFileAndIsTheExitError) {
    write_file(history, history_json({{1, clipboard::ClipboardContent::text("old" + letters(64 << 10, 'o'))}}));
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    ASSERT_TRUE(wait_for_count(daemon, "Saving history to", 1));
    ASSERT_EQ(reply(daemon, R"({"command":"status"})").find("\"success\":true"), 1u);
    ASSERT_EQ(reply(daemon, copy_line(letters(256 << 10, 'n'))), R"({"success":true})");
    const std::string kept = read_file(history);

    take_room();
    ASSERT_TRUE(daemon.send_signal(SIGTERM));
    auto status = daemon.wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited) << "signal " << status->signal;
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(daemon.errors().find("Error: " + GetParam().error_text), std::string::npos) << daemon.errors();
    EXPECT_NE(daemon.errors().find("while saving the history file \"" + history.string() + "\""), std::string::npos)
        << daemon.errors();
    EXPECT_EQ(daemon.output().find("Daemon stopped"), std::string::npos);
    EXPECT_TRUE(fs::exists(daemon.pid_file()));
    EXPECT_EQ(read_file(history), kept);
    EXPECT_TRUE(load(history));
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveFaultTest,
                         ::testing::ValuesIn(std::vector<SaveFault>{
                             {"FileSizeLimit", false, "IO error: File too large (os error 27)"},
                             {"FullDisk", true, "IO error: No space left on device (os error 28)"},
                         }),
                         [](const auto& info) { return info.param.name; });

// The X server goes away -------------------------------------------------------

// Processor time the process has used (user and system), in clock ticks.
long cpu_ticks(pid_t pid) {
    // Read as a stream: the file's size reads as 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    // The name in field 2 has no spaces here ("stashel").
    for (int i = 1; i <= 13 && stat >> field; ++i) {
    }
    long user = 0, system = 0;
    stat >> user >> system;
    return user + system;
}

TEST_F(DaemonFaultTest, WithoutItsXServerTheDaemonStillAnswersAndStopsInOrder) {
    auto xvfb = std::make_unique<XvfbServer>();
    ASSERT_TRUE(xvfb->ok()) << xvfb->failure();
    DaemonProcess daemon({.display = xvfb->display()});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    ASSERT_EQ(reply(daemon, copy_line("before")), R"({"success":true})");
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("owns_clipboard":true)"), std::string::npos);

    xvfb.reset();
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("owns_clipboard":false)"), std::string::npos);
    EXPECT_EQ(reply(daemon, R"({"command":"paste"})"),
              R"({"success":true,"data":{"content_type":"text","id":1,"text":"before"}})");
    EXPECT_EQ(reply(daemon, R"({"command":"pin","id":1})"), R"({"success":true})");
    // What needs the server fails with its error and records nothing.
    EXPECT_EQ(reply(daemon, copy_line("after")), R"({"success":false,"error":"X11 connection error: I/O error"})");
    EXPECT_NE(reply(daemon, R"({"command":"status"})").find(R"("history_count":1)"), std::string::npos);

    // Its poll ticks go on without a server: the loop must neither spin nor
    // stop. A window of two idle seconds shows which.
    const long ticks_before = cpu_ticks(daemon.pid());
    std::this_thread::sleep_for(2s);
    const long used = cpu_ticks(daemon.pid()) - ticks_before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "the daemon used " << used << " clock ticks in 2 s";
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(reply(daemon, R"({"command":"history","limit":1})").find("\"success\":true"), 1u);

    EXPECT_EQ(reply(daemon, R"({"command":"quit"})"), R"({"success":true})");
    auto status = daemon.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << "signal " << status->signal << "\n" << daemon.errors();
    EXPECT_FALSE(fs::exists(daemon.pid_file()));
    EXPECT_FALSE(fs::exists(daemon.socket_path()));
    auto saved = load(daemon.history_file());
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_FALSE(saved->entries.empty());
    EXPECT_EQ(saved->entries.back().content, clipboard::ClipboardContent::text("before"));
    EXPECT_TRUE(saved->entries.back().pinned);
}

// Stops while clients are in the middle of requests ----------------------------

// Reads every connection to its end, as slow clients do: a little from
// each in turn, so long replies are still being written when the daemon
// stops. after_pass sees what came so far after each pass. What each received.
std::vector<std::string> read_all_to_end(std::vector<RawConnection>& clients, Clock::time_point deadline,
                                         const std::function<void(const std::vector<std::string>&)>& after_pass) {
    std::vector<std::string> received(clients.size());
    std::vector<bool> open(clients.size(), true);
    std::size_t still_open = clients.size();
    while (still_open > 0 && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (open[i]) {
                fds.push_back({clients[i].fd(), POLLIN, 0});
                which.push_back(i);
            }
        after_pass(received);
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        std::this_thread::sleep_for(1ms);
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!fds[k].revents)
                continue;
            char chunk[16384];
            ssize_t n = ::recv(fds[k].fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                received[which[k]].append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open[which[k]] = false;
                --still_open;
            }
        }
    }
    return received;
}

// Whole reply lines only: every byte belongs to a line that ends with a
// newline and holds a valid reply.
::testing::AssertionResult whole_replies(const std::string& received) {
    std::size_t start = 0;
    while (start < received.size()) {
        auto end = received.find('\n', start);
        if (end == std::string::npos)
            return ::testing::AssertionFailure()
                   << "a partial line of " << received.size() - start << " bytes: " << received.substr(start, 80);
        auto line = std::string_view(received).substr(start, end - start);
        if (!ipc::Response::deserialize(line))
            return ::testing::AssertionFailure() << "not a reply: " << line.substr(0, 80);
        start = end + 1;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DaemonFaultTest, SigtermWithFiftyClientsMidRequestGivesWholeRepliesOrCleanCloses) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    // Pastes of this answer with lines far larger than a socket buffer, so
    // their writes are still going on when the stop comes.
    const std::string large = "large" + letters(4 << 20, 'l');
    ASSERT_EQ(reply(daemon, copy_line(large)), R"({"success":true})");

    // One more asks for a long reply and never reads it: the stop waits
    // for it only a bounded time.
    RawConnection stalled = daemon.connect();
    ASSERT_TRUE(stalled.send("{\"command\":\"paste\"}\n"));

    constexpr int client_count = 50;
    std::vector<RawConnection> clients;
    for (int i = 0; i < client_count; ++i) {
        clients.push_back(daemon.connect());
        ASSERT_TRUE(clients.back().ok());
    }
    for (int i = 0; i < client_count; ++i) {
        RawConnection& client = clients[i];
        switch (i % 5) {
        case 0: ASSERT_TRUE(client.send("{\"command\":\"paste\"}\n")); break;
        case 1: ASSERT_TRUE(client.send("{\"command\":\"status\"}\n")); break;
        case 2: ASSERT_TRUE(client.send(R"({"command":"hist)")); break;  // half a line
        case 3: break;                                                     // nothing yet
        case 4:
            ASSERT_TRUE(client.send(copy_line("client" + std::to_string(i)) + "\n" +
                                    R"({"command":"history","limit":5})" "\n" R"({"command":"paste"})" "\n"));
            break;
        }
    }
    // The stop comes once the first long reply has begun to arrive: the
    // writes of that one and of others are under way.
    const auto stop_deadline = Clock::now() + 90s;
    bool stop_sent = false;
    auto received = read_all_to_end(clients, stop_deadline, [&](const std::vector<std::string>& so_far) {
        if (stop_sent)
            return;
        for (int i = 0; i < client_count && !stop_sent; i += 5)
            if (!so_far[i].empty())
                stop_sent = daemon.send_signal(SIGTERM);
    });
    ASSERT_TRUE(stop_sent) << "no paste reply began";
    auto status = daemon.wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(stop_deadline - Clock::now()));
    ASSERT_TRUE(status) << "the daemon did not stop";
    EXPECT_TRUE(status->success()) << "signal " << status->signal << "\n" << daemon.errors();
    for (int i = 0; i < client_count; ++i)
        EXPECT_TRUE(whole_replies(received[i])) << "client " << i;
    for (int i = 0; i < client_count; ++i)
        EXPECT_TRUE(clients[i].wait_closed(1s)) << "client " << i << " was not closed";
    EXPECT_NE(daemon.output().find("Received SIGTERM, shutting down"), std::string::npos);
    EXPECT_FALSE(fs::exists(daemon.pid_file()));
    EXPECT_FALSE(fs::exists(daemon.socket_path()));
    auto saved = load(daemon.history_file());
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_FALSE(saved->entries.empty());
    EXPECT_EQ(saved->entries.back().content, clipboard::ClipboardContent::text(large));
    EXPECT_EQ(daemon.errors(), "");
}

struct StopWay {
    std::string name;
    int signal;  // 0: quit over the socket
};

void PrintTo(const StopWay& way, std::ostream* out) { *out << way.name; }

class HalfLineTest : public DaemonFaultTest, public ::testing::WithParamInterface<StopWay> {};

TEST_P(HalfLineTest, AClientThatSendsHalfALineHoldsUpNeitherOthersNorTheStop) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    RawConnection half = daemon.connect();
    ASSERT_TRUE(half.ok());
    ASSERT_TRUE(half.send(R"({"command":"copy","text":"half)"));

    EXPECT_EQ(reply(daemon, copy_line("served meanwhile")), R"({"success":true})");
    EXPECT_NE(reply(daemon, R"({"command":"history"})").find("served meanwhile"), std::string::npos);
    EXPECT_EQ(half.read_line(0ms), std::nullopt);

    if (GetParam().signal)
        ASSERT_TRUE(daemon.send_signal(GetParam().signal));
    else
        EXPECT_EQ(reply(daemon, R"({"command":"quit"})"), R"({"success":true})");
    auto status = daemon.wait_exit(20s);
    ASSERT_TRUE(status) << "the daemon waits for the half-line client";
    EXPECT_TRUE(status->success()) << "signal " << status->signal << "\n" << daemon.errors();
    EXPECT_EQ(half.read_line(1s), std::nullopt);
    EXPECT_TRUE(half.wait_closed(5s));
    EXPECT_FALSE(fs::exists(daemon.pid_file()));
    EXPECT_FALSE(fs::exists(daemon.socket_path()));
    const std::string saved = read_file(daemon.history_file());
    EXPECT_NE(saved.find("served meanwhile"), std::string::npos);
    EXPECT_EQ(saved.find("half"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stops, HalfLineTest,
                         ::testing::ValuesIn(std::vector<StopWay>{{"Quit", 0}, {"Sigterm", SIGTERM}}),
                         [](const auto& info) { return info.param.name; });

// Out of file descriptors ------------------------------------------------------

std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST_F(DaemonFaultTest, AcceptsFailingForWantOfDescriptorsAreRetriedCalmlyAndRecover) {
#ifdef STASHEL_VPTR_CHECK
    // The sanitizer's vptr check opens a pipe to see whether memory can be
    // read: with no descriptor left it fails, and every virtual call it has
    // not cached yet is reported as a call on an invalid object.
    GTEST_SKIP() << "the vptr check needs free descriptors";
#endif
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();

    // No room for one more descriptor: the next accept fails with EMFILE,
    // and the connection stays in the backlog.
    // Only the soft limit moves: raising a hard limit needs a privilege.
    rlimit old{};
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    const rlimit tight{open_descriptors(daemon.pid()), old.rlim_max};
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    // A descriptor the daemon closes meanwhile (its readiness probe's
    // connection, say) leaves room for one more: connections that are
    // served stay open and hold theirs until an accept fails.
    std::vector<RawConnection> served;
    std::optional<RawConnection> waiting;
    for (int attempt = 0; attempt < 20 && !waiting; ++attempt) {
        RawConnection connection = daemon.connect();
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE(connection.send("{\"command\":\"status\"}\n"));
        if (daemon.wait_for_output("Error accepting client", 2s))
            waiting.emplace(std::move(connection));
        else
            served.push_back(std::move(connection));
    }
    ASSERT_TRUE(waiting) << "no accept failed";
    const std::string failure = "Error accepting client";
    const std::size_t before = occurrences(daemon.output(), failure);
    std::this_thread::sleep_for(2s);
    const std::size_t during = occurrences(daemon.output(), failure) - before;
    EXPECT_LE(during, 40u) << "failed accepts retried in a tight loop";

    // Room again: the waiting client is served.
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    const auto line = waiting->read_line(20s);
    ASSERT_TRUE(line) << daemon.output() << daemon.errors();
    EXPECT_NE(line->find("\"success\":true"), std::string::npos) << *line;
    EXPECT_EQ(reply(daemon, R"({"command":"quit"})"), R"({"success":true})");
    const auto status = daemon.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal << "\n"
                                   << daemon.output() << daemon.errors();
}

// Idle connections that hold every descriptor the daemon may open must not
// cost the history: the final save still finds one.
TEST_F(DaemonFaultTest, TheFinalSaveSucceedsWhileIdleConnectionsHoldEveryDescriptor) {
#ifdef STASHEL_VPTR_CHECK
    GTEST_SKIP() << "the vptr check needs free descriptors";
#endif
    DaemonProcess daemon({.limits = {{RLIMIT_NOFILE, 64}}});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    // After the save right after start-up only the final save keeps this.
    ASSERT_TRUE(wait_for_count(daemon, "Saving history to", 1));
    ASSERT_EQ(reply(daemon, R"({"command":"status"})").find("\"success\":true"), 1u);
    ASSERT_EQ(reply(daemon, copy_line("kept at the stop")), R"({"success":true})");

    // More connections that send nothing than the daemon has descriptors
    // for: those it cannot accept wait in the listener's backlog.
    std::vector<RawConnection> idle;
    for (int i = 0; i < 80; ++i) {
        idle.push_back(daemon.connect());
        ASSERT_TRUE(idle.back().ok());
    }
    ASSERT_TRUE(daemon.wait_for_output("Error accepting client")) << daemon.output();
    EXPECT_NE(daemon.output().find("Too many open files"), std::string::npos) << daemon.output();

    ASSERT_TRUE(daemon.send_signal(SIGTERM));
    auto status = daemon.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal << "\n"
                                   << daemon.errors();
    EXPECT_FALSE(fs::exists(daemon.pid_file()));
    auto saved = load(daemon.history_file());
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_EQ(saved->entries.size(), 1u);
    EXPECT_EQ(saved->entries[0].content, clipboard::ClipboardContent::text("kept at the stop"));
}

// Subscribers that hang up -----------------------------------------------------

struct HangUp {
    std::string name;
    std::string events;  // the subscribe command's list
};

void PrintTo(const HangUp& hang_up, std::ostream* out) { *out << hang_up.name; }

class HangUpTest : public DaemonFaultTest, public ::testing::WithParamInterface<HangUp> {};

// No event ever reaches these subscribers, so no write to them can fail:
// their hang-up must be seen on their sockets.
TEST_P(HangUpTest, ASubscriberThatHangsUpFreesItsDescriptorWithoutAnEvent) {
    DaemonProcess daemon({.environment = {{"SPDLOG_LEVEL", "debug"}}});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    ASSERT_EQ(reply(daemon, copy_line("no event for this")), R"({"success":true})");
    const std::size_t before = open_descriptors(daemon.pid());

    constexpr std::size_t subscriber_count = 100;
    for (std::size_t i = 0; i < subscriber_count; ++i) {
        RawConnection subscriber = daemon.connect();
        ASSERT_TRUE(subscriber.send(R"({"command":"subscribe","events":)" + GetParam().events + "}\n"));
    }
    ASSERT_TRUE(wait_for_count(daemon, "subscribed to: " + GetParam().events, subscriber_count)) << daemon.output();

    const auto deadline = Clock::now() + 20s;
    while (open_descriptors(daemon.pid()) > before && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_LE(open_descriptors(daemon.pid()), before) << "descriptors held for subscribers that hung up";
    EXPECT_EQ(reply(daemon, R"({"command":"status"})").find("\"success\":true"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lists, HangUpTest,
                         ::testing::ValuesIn(std::vector<HangUp>{
                             {"Empty", "[]"},
                             {"EventsThatNeverCome", R"(["entry_deleted", "no_such_event"])"},
                         }),
                         [](const auto& info) { return info.param.name; });

// A subscriber that has only shut down its sending side leaves its socket
// readable for good: watching it for a hang-up must not spin the loop, it
// still gets its events, and its full close later still frees its
// descriptor without an event.
TEST_F(DaemonFaultTest, ASubscriberThatStopsSendingCostsNoTimeAndItsCloseIsStillSeen) {
    DaemonProcess daemon({.environment = {{"SPDLOG_LEVEL", "debug"}}});
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    const std::size_t before = open_descriptors(daemon.pid());
    std::optional<RawConnection> subscriber(daemon.connect());
    ASSERT_TRUE(subscriber->send(R"({"command":"subscribe","events":["all"]})"
                                 "\n"));
    ASSERT_TRUE(wait_for_count(daemon, R"(subscribed to: ["all"])", 1)) << daemon.output();
    subscriber->shutdown_send();

    const long ticks = cpu_ticks(daemon.pid());
    std::this_thread::sleep_for(2s);
    // A loop that spun on the readable socket would use all of the 2 s.
    EXPECT_LT(cpu_ticks(daemon.pid()) - ticks, ::sysconf(_SC_CLK_TCK) / 2) << "the daemon spins";

    ASSERT_EQ(reply(daemon, copy_line("still read")), R"({"success":true})");
    ASSERT_EQ(reply(daemon, R"({"command":"pin","id":1})"), R"({"success":true})");
    EXPECT_EQ(subscriber->read_line(), R"({"event":"entry_pinned","id":1})");

    subscriber.reset();
    const auto deadline = Clock::now() + 20s;
    while (open_descriptors(daemon.pid()) > before && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_LE(open_descriptors(daemon.pid()), before) << "the descriptor of a subscriber that closed is held";
}

// Out of memory in the loop ----------------------------------------------------

TEST_F(DaemonFaultTest, AnExceptionInTheLoopSavesCleansUpAndEndsWithAnErrorReport) {
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer ends the process on a failed allocation instead of
    // throwing, and maps its shadow memory against the same limit.
    GTEST_SKIP() << "AddressSanitizer does not throw std::bad_alloc";
#endif
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    // After the save right after start-up only the final save can keep what
    // comes now.
    ASSERT_TRUE(wait_for_count(daemon, "Saving history to", 1));
    ASSERT_EQ(reply(daemon, R"({"command":"status"})").find("\"success\":true"), 1u);
    ASSERT_EQ(reply(daemon, copy_line("kept through the failure")), R"({"success":true})");
    // An image, as the save writes it through a bounded buffer.
    constexpr std::size_t large = 24 << 20;
    std::vector<std::uint8_t> pixels(large);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    ASSERT_EQ(reply(daemon, R"({"command":"copy_image","data":")" + support::base64::encode(pixels) +
                                R"(","mime_type":"image/png"})"),
              R"({"success":true})");

    // Once the copy's buffers are gone, room for less than a paste needs:
    // the loop writes the newest image in Base64 into a text of its own.
    std::size_t mapped = mapped_bytes(daemon.pid());
    for (int same = 0; same < 5; std::this_thread::sleep_for(50ms)) {
        const std::size_t now = mapped_bytes(daemon.pid());
        same = now == mapped ? same + 1 : 0;
        mapped = now;
    }
    const rlimit tight{mapped + large / 2, RLIM_INFINITY};
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_AS, &tight, nullptr), 0);
    EXPECT_EQ(daemon.request(R"({"command":"paste"})", 60s), std::nullopt);

    auto status = daemon.wait_exit(60s);
    ASSERT_TRUE(status) << "the daemon did not stop";
    EXPECT_TRUE(status->exited) << "signal " << status->signal << "\n" << daemon.errors();
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(daemon.errors(), "Error: Main loop failed: std::bad_alloc\n");
    EXPECT_NE(daemon.output().find("[error] Main loop failed: std::bad_alloc"), std::string::npos) << daemon.output();
    EXPECT_FALSE(fs::exists(daemon.pid_file()));
    EXPECT_FALSE(fs::exists(daemon.socket_path()));
    auto saved = load(daemon.history_file());
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_EQ(saved->entries.size(), 2u);
    EXPECT_EQ(saved->entries[1].content, clipboard::ClipboardContent::text("kept through the failure"));
}

} // namespace
} // namespace stashel::daemon
