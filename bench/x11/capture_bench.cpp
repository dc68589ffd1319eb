// Capture from a real owner on a private Xvfb: from the XFixes owner-change
// notification to the content in hand (the poll tick that reads the
// notification is not counted). Each iteration gives CLIPBOARD a new xclip.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <xcb/xfixes.h>

#include "support/image.hpp"
#include "x11/selection.hpp"
#include "x11/transfer.hpp"
#include "x11/window_info.hpp"
#include "xvfb_server.hpp"

namespace {

using namespace stashel;

struct Daemon {
    testing::XvfbServer server;
    std::optional<x11::SelectionManager> selection;

    Daemon() {
        auto display = x11::connect(server.display().c_str());
        auto atoms = x11::Atoms::intern(display->conn.get());
        selection.emplace(std::move(*x11::SelectionManager::make(display->conn, display->screen, *atoms)));
        (void)selection->watch_selection(selection->atoms.clipboard);
    }

    // Blocks until the next XFixes owner change with a real owner.
    bool wait_owner_change() {
        xcb_connection_t* c = selection->raw();
        while (true) {
            x11::Reply<xcb_generic_event_t> event(xcb_poll_for_event(c));
            if (!event) {
                pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
                if (poll(&pfd, 1, 10000) <= 0)
                    return false;
                continue;
            }
            if (event->response_type == selection->xfixes_first_event + XCB_XFIXES_SELECTION_NOTIFY &&
                reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event.get())->owner != XCB_NONE)
                return true;
        }
    }
};

void capture_from_xclip(benchmark::State& state, const std::string& file, const std::string& xclip_args) {
    Daemon daemon;
    const std::string command = "xclip -selection clipboard " + xclip_args + " < " + file + " >/dev/null 2>&1";
    std::size_t bytes = 0;
    for (auto _ : state) {
        testing::run_with_display(daemon.server.display(), command);
        if (!daemon.wait_owner_change()) {
            state.SkipWithError("no owner change");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        x11::TransferManager transfer(*daemon.selection);
        auto owner = daemon.selection->current_owner(daemon.selection->atoms.clipboard);
        auto source = x11::get_wm_class(daemon.selection->raw(), owner ? *owner : 0);
        auto content = transfer.request_content(daemon.selection->atoms.clipboard,
                                                x11::ReadLimits{.max_text = 64 << 20, .max_image = 64 << 20});
        const auto end = std::chrono::steady_clock::now();
        if (!content || !*content) {
            state.SkipWithError("no content");
            break;
        }
        bytes = (*content)->size();
        benchmark::DoNotOptimize(source);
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

void Png10MBFromXclipByIncr(benchmark::State& state) {
    support::Picture picture{1700, 1600, std::vector<std::uint8_t>(1700 * 1600 * 4)};
    std::mt19937 random(3);
    for (auto& b : picture.rgba)
        b = static_cast<std::uint8_t>(random());
    auto png = support::encode_png(picture);
    capture_from_xclip(state, temp_file("10mb.png", std::string(png->begin(), png->end())), "-t image/png");
}

BENCHMARK(SmallTextFromXclip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(Png10MBFromXclipByIncr)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
