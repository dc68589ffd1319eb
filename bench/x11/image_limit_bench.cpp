// The image size limit as a paste meets it: the time and memory it takes to
// refuse a GIF frame bomb; the time and peak memory of every conversion
// between two formats at the largest size allowed, 8192x8192; and of files
// whose cost grows with their structure rather than their pixels (a
// progressive JPEG of thousands of scans, in sight or behind bytes the
// decoder passes over, a GIF of millions of frames). Each measurement runs in
// a child process of its own, whose peak resident set is reset before it
// starts (/proc/self/clear_refs, after the heap freed in the parent is handed
// back) and read after it ends (VmHWM), so the figure is what the conversion
// added. A child that runs past its time limit is stopped, and its peak so
// far is given.

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "figure.hpp"
#include "image_bombs.hpp"
#include "screenshot.hpp"
#include "support/image.hpp"

namespace {

using namespace stashel;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t limit_side = 8192;  // the decoders' limit is 8192 x 8192 pixels

// Writes the codes of a GIF's LZW stream, least significant bit first.
struct BitWriter {
    support::ImageBytes bytes;
    std::uint32_t bits = 0;
    int count = 0;

    void put(unsigned code, int size) {
        bits |= code << count;
        for (count += size; count >= 8; count -= 8, bits >>= 8)
            bytes.push_back(std::uint8_t(bits & 0xff));
    }
    void flush() {
        if (count > 0)
            bytes.push_back(std::uint8_t(bits & 0xff));
        bits = 0, count = 0;
    }
};

// The LZW stream of `pixels` pixels of colour 0 with 2-bit codes at the
// start, as a GIF encoder writes it: each code stands for the longest run the
// table holds, the table grows by one run per code, and is cleared when full.
support::ImageBytes zero_run_lzw(std::uint64_t pixels) {
    constexpr unsigned min_size = 2, clear = 1u << min_size, end = clear + 1, table_full = 4095;
    BitWriter out;
    int size = min_size + 1;
    unsigned next = end + 1;
    auto emit = [&](unsigned code) {
        out.put(code, size);
        if (next >= (1u << size) && size < 12)
            ++size;
    };
    auto code_of = [&](std::uint64_t run) { return run == 1 ? 0u : unsigned(end + 1 + (run - 2)); };
    emit(clear);
    std::uint64_t run = 1, longest = 1, left = pixels - 1;
    while (left > 0) {
        const std::uint64_t grow = std::min(left, longest - run);
        run += grow;
        left -= grow;
        if (left == 0)
            break;
        emit(code_of(run));
        run = 1;
        --left;
        if (next >= table_full) {
            emit(clear);
            size = min_size + 1, next = end + 1, longest = 1;
        } else {
            ++next, ++longest;
        }
    }
    emit(code_of(run));
    emit(end);
    out.flush();
    support::ImageBytes data{std::uint8_t(min_size)};
    for (std::size_t at = 0; at < out.bytes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, out.bytes.size() - at);
        data.push_back(std::uint8_t(n));
        data.insert(data.end(), out.bytes.begin() + at, out.bytes.begin() + at + n);
    }
    data.push_back(0);
    return data;
}

void put_le16(support::ImageBytes& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v & 0xff));
    out.push_back(std::uint8_t(v >> 8));
}

// A GIF of one frame of colour 0 on a screen of its own size.
support::ImageBytes zero_gif(std::uint32_t screen_width, std::uint32_t screen_height, std::uint32_t width,
                             std::uint32_t height) {
    support::ImageBytes out{'G', 'I', 'F', '8', '9', 'a'};
    put_le16(out, screen_width);
    put_le16(out, screen_height);
    out.insert(out.end(), {0x81, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255});
    out.push_back(0x2c);
    for (std::uint32_t v : {0u, 0u, width, height})
        put_le16(out, v);
    out.push_back(0);
    const auto data = zero_run_lzw(std::uint64_t(width) * height);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(';');
    return out;
}

long status_kib(const std::string& path, std::string_view key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key))
            return std::atol(line.c_str() + key.size());
    return -1;
}

struct Measured {
    bool ok = false;
    bool timed_out = false;
    double ms = 0;
    double peak_mib = 0;  // the peak resident set above the one at the start
};

// Runs `work` in a child process; it reports whether it gave the expected
// outcome. A child still running after `limit` is killed, its peak read first.
Measured in_child(const std::function<bool()>& work, std::chrono::seconds limit = std::chrono::seconds(600)) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        // The parent's freed heap is still resident in the child: handed back
        // first, it cannot hide what the work allocates.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long start_kib = status_kib("/proc/self/status", "VmRSS:");
        if (write(pipe_fds[1], &start_kib, sizeof start_kib) != sizeof start_kib)
            _exit(1);
        const auto start = Clock::now();
        Measured result;
        result.ok = work();
        result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        result.peak_mib = double(status_kib("/proc/self/status", "VmHWM:") - start_kib) / 1024;
        const bool written = write(pipe_fds[1], &result, sizeof result) == sizeof result;
        _exit(written ? 0 : 1);
    }
    close(pipe_fds[1]);
    Measured result;
    long start_kib = 0;
    const auto start = Clock::now();
    if (pid < 0 || read(pipe_fds[0], &start_kib, sizeof start_kib) != sizeof start_kib) {
        result = {};
    } else {
        pollfd ready{pipe_fds[0], POLLIN, 0};
        if (poll(&ready, 1, int(std::chrono::milliseconds(limit).count())) == 1) {
            if (read(pipe_fds[0], &result, sizeof result) != sizeof result)
                result = {};
        } else {
            result.timed_out = true;
            result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            result.peak_mib =
                double(status_kib("/proc/" + std::to_string(pid) + "/status", "VmHWM:") - start_kib) / 1024;
            kill(pid, SIGKILL);
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void bomb() {
    // The file the daemon met: a 1x1 screen and one 46340x46340 frame of all-zero pixels.
    const auto file = zero_gif(1, 1, 46340, 46340);
    const std::string name =
        "GIF frame bomb refused (1x1 screen, 46340x46340 frame, " + bench::with_unit(double(file.size()) / 1e6, "MB");
    // The same stream for a frame within the limit (its table cleared twice) decodes: the bomb is a sound GIF.
    auto sound = support::decode_image(zero_gif(4096, 4096, 4096, 4096));
    if (!sound || sound->rgba[3] != 255 || sound->rgba.back() != 255) {
        std::printf("the zero-run LZW stream does not decode: %s\n",
                    sound ? "pixels missing" : sound.error().message.c_str());
        bench::print_figure(name + ")", "failed", "< 10 ms");
        return;
    }
    std::vector<double> ms, mib;
    bool refused = true;
    for (int i = 0; i < 21; ++i) {
        const Measured m = in_child([&] {
            auto decoded = support::decode_image(file);
            return !decoded && decoded.error().message == "Gif: image dimensions too large";
        });
        refused = refused && m.ok;
        ms.push_back(m.ms);
        mib.push_back(m.peak_mib);
    }
    if (!refused) {
        bench::print_figure(name + ")", "failed", "< 10 ms");
        return;
    }
    bench::print_figure(name + ")", median(ms), "ms", "< 10 ms");
    bench::print_figure(name + "), peak RSS increase", median(mib), "MiB", "< 1 MiB");
}

struct Format {
    std::string name;
    std::function<std::expected<support::ImageBytes, FacilityError>(const support::Picture&)> encode;
};

// The encoders as the daemon's conversions run them (JPEG at quality 75, WebP lossless).
const std::vector<Format>& formats() {
    static const std::vector<Format> all{
        {"PNG", [](const support::Picture& p) { return support::encode_png(p); }},
        {"JPEG", [](const support::Picture& p) { return support::encode_jpeg(p, 75); }},
        {"GIF", [](const support::Picture& p) { return support::encode_gif(p); }},
        {"WebP", [](const support::Picture& p) { return support::encode_webp_lossless(p); }},
    };
    return all;
}

// Decodes the bytes and encodes the picture in the target format, in a
// child. A bomb (`bomb`) may also be refused as undecodable.
void conversion(const std::string& name, const support::ImageBytes& bytes, const Format& target, bool bomb = false) {
    const Measured m = in_child(
        [&] {
            auto picture = support::decode_image(bytes);
            return picture ? target.encode(*picture).has_value() : bomb;
        },
        std::chrono::seconds(bomb ? 100 : 600));
    const std::string time_target = bomb ? "< 100 ms" : "-";
    if (m.timed_out) {
        bench::print_figure(name + ", time", "> " + bench::with_unit(m.ms / 1000, "s") + " (stopped)", time_target);
        bench::print_figure(name + ", peak RSS increase", "> " + bench::with_unit(m.peak_mib, "MiB"), "-");
    } else if (!m.ok) {
        bench::print_figure(name, "failed", time_target);
    } else {
        bench::print_figure(name + ", time", m.ms, "ms", time_target);
        bench::print_figure(name + ", peak RSS increase", m.peak_mib, "MiB", "-");
    }
}

std::string sized(const std::string& name, const support::ImageBytes& bytes) {
    return name + " (" + bench::with_unit(double(bytes.size()) / 1e6, "MB") + ")";
}

// Every pair of the four formats the daemon decodes and encodes, from an
// 8192x8192 screenshot-like picture stored in the first.
void largest_conversions() {
    std::vector<support::ImageBytes> inputs;
    {
        const support::Picture picture = bench::screenshot(limit_side, limit_side);
        for (const Format& format : formats())
            inputs.push_back(*format.encode(picture));
    }
    for (std::size_t from = 0; from < formats().size(); ++from)
        for (const Format& to : formats()) {
            if (&to == &formats()[from])
                continue;
            conversion(sized("8192x8192 " + formats()[from].name, inputs[from]) + " to " + to.name, inputs[from], to);
        }
}

void structure_bombs() {
    const Format& png = formats()[0];
    const Format& webp = formats()[3];
    // 500 scans is the most a JPEG may have: the slowest decode of one that is allowed.
    for (std::size_t scans : {500, 5600, 56000}) {
        const auto file = testing::progressive_jpeg(limit_side, limit_side, scans - 1);
        const std::string name = sized("8192x8192 progressive JPEG of " + std::to_string(scans) + " scans", file);
        conversion(name + " to PNG", file, png, scans > 500);
        if (scans == 56000)
            conversion(name + " to WebP", file, webp, true);
    }
    // The same scans behind bytes that the decoder passes over, and a reader
    // of the markers could take for a segment and its length.
    const std::pair<testing::HiddenScans, std::string> hidden[] = {
        {testing::HiddenScans::zero_between_segments, "FF 00 between segments"},
        {testing::HiddenScans::fill_in_scan_data, "FF FF 00 in scan data"},
    };
    for (const auto& [how, where] : hidden) {
        const auto file = testing::progressive_jpeg(limit_side, limit_side, 9999, how);
        conversion(sized("8192x8192 progressive JPEG of 10000 scans behind " + where, file) + " to PNG", file, png, true);
    }
    const auto tables = testing::gif_frame_flood(2'400'000, true);
    conversion(sized("GIF of 2,400,000 1x1 frames with colour tables", tables) + " to PNG", tables, png, true);
    const auto plain = testing::gif_frame_flood(3'000'000, false);
    conversion(sized("GIF of 3,000,000 1x1 frames without tables", plain) + " to PNG", plain, png, true);
}

} // namespace

int main() {
    bomb();
    structure_bombs();
    largest_conversions();
    return 0;
}
