// Capture from a real owner on a private Xvfb: from the XFixes owner-change
// notification to the history entry (the poll tick that reads the
// notification is not counted). Each iteration gives CLIPBOARD a new xclip.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <xcb/xfixes.h>

#include "benchmark_figures.hpp"
#include "clipboard/manager.hpp"
#include "support/image.hpp"
#include "xvfb_server.hpp"

namespace {

using namespace stashel;

struct Daemon {
    testing::XvfbServer server;
    std::optional<clipboard::ClipboardManager> manager;

    Daemon() {
        auto display = x11::connect(server.display().c_str());
        config::Config config;
        config.behavior.max_length = 64 << 20;
        config.behavior.max_image_size = 64 << 20;
        manager.emplace(std::move(*clipboard::ClipboardManager::make(
            display->conn, display->screen, clipboard::ClipboardHistory(1000, true), config)));
        (void)manager->start_watching();
    }

    // Blocks until the next XFixes notification of a new owner.
    std::optional<xcb_xfixes_selection_notify_event_t> wait_owner_change() {
        xcb_connection_t* c = manager->selection.raw();
        while (true) {
            x11::Reply<xcb_generic_event_t> event(xcb_poll_for_event(c));
            if (!event) {
                pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
                if (poll(&pfd, 1, 10000) <= 0)
                    return std::nullopt;
                continue;
            }
            if (event->response_type != manager->selection.xfixes_first_event + XCB_XFIXES_SELECTION_NOTIFY)
                continue;
            auto notify = *reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event.get());
            if (notify.owner != XCB_NONE && notify.owner != manager->selection.window)
                return notify;
        }
    }
};

void capture_from_xclip(benchmark::State& state, const std::string& file, const std::string& xclip_args) {
    Daemon daemon;
    const std::string command = "xclip -selection clipboard " + xclip_args + " < " + file + " >/dev/null 2>&1";
    std::size_t bytes = 0;
    for (auto _ : state) {
        testing::run_with_display(daemon.server.display(), command);
        auto notify = daemon.wait_owner_change();
        if (!notify) {
            state.SkipWithError("no owner change");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        auto id = daemon.manager->handle_xfixes_selection_notify(*notify);
        const auto end = std::chrono::steady_clock::now();
        if (!id || !daemon.manager->current_clipboard) {
            state.SkipWithError("nothing captured");
            break;
        }
        bytes = daemon.manager->current_clipboard->size();
        daemon.manager->current_clipboard.reset();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["bytes"] = double(bytes);
}

std::string temp_file(const std::string& name, const std::string& bytes) {
    std::string path = "/tmp/stashel-bench-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void SmallTextFromXclip(benchmark::State& state) {
    capture_from_xclip(state, temp_file("small.txt", "a small text"), "");
}

// A PNG of random pixels, which does not compress: about width x height x 4 bytes.
std::string random_png(std::uint32_t width, std::uint32_t height) {
    support::Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    std::mt19937 random(3);
    for (auto& b : picture.rgba)
        b = static_cast<std::uint8_t>(random());
    auto png = support::encode_png(picture);
    return std::string(png->begin(), png->end());
}

void Png10MBFromXclipByIncr(benchmark::State& state) {
    capture_from_xclip(state, temp_file("10mb.png", random_png(1700, 1600)), "-t image/png");
}

// About 51.9 MB, just under the default max_image_size (50 MiB): the largest
// image a capture keeps must arrive well within the bound of one conversion.
void Png50MiBFromXclipByIncr(benchmark::State& state) {
    capture_from_xclip(state, temp_file("50mib.png", random_png(3600, 3600)), "-t image/png");
}

BENCHMARK(SmallTextFromXclip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(Png10MBFromXclipByIncr)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Png50MiBFromXclipByIncr)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

STASHEL_BENCHMARK_MAIN()
