// Capture from a real owner on a private Xvfb: from the XFixes owner-change
// notification to the history entry (the poll tick that reads the
// notification is not counted). Each iteration gives CLIPBOARD a new xclip.
// Also the daemon's claim of CLIPBOARD for a copy and its release for a
// clear, each taken from another client's ownership.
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
#include "x11/events.hpp"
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

// Another client on the display, which takes CLIPBOARD back before each claim.
struct OtherClient {
    xcb_connection_t* conn;
    xcb_window_t window;

    explicit OtherClient(const std::string& display) : conn(xcb_connect(display.c_str(), nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        window = xcb_generate_id(conn);
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    }
    ~OtherClient() { xcb_disconnect(conn); }

    void take(xcb_atom_t selection) {
        xcb_set_selection_owner(conn, window, selection, XCB_CURRENT_TIME);
        x11::Reply<xcb_get_selection_owner_reply_t>(
            xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, selection), nullptr));
    }
};

// What the loop's drain does between commands, untimed: the events of the
// last round are read (and, having no content to give, the other client's
// changes are not captured: the daemon's own claim follows each).
void drain_events(clipboard::ClipboardManager& manager) {
    while (x11::next_selection_event(manager.selection)) {
    }
}

// Times the daemon's claim of CLIPBOARD (for a copy or select) or its
// release (for a clear), each after another client has taken it; the claim
// before a release is not timed.
void time_clipboard_step(benchmark::State& state, bool release) {
    Daemon daemon;
    OtherClient other(daemon.server.display());
    auto& selection = daemon.manager->selection;
    const xcb_atom_t clipboard = selection.atoms.clipboard;
    for (auto _ : state) {
        other.take(clipboard);
        if (release)
            (void)selection.claim_ownership(clipboard);
        drain_events(*daemon.manager);
        const auto start = std::chrono::steady_clock::now();
        auto done = release ? selection.release_ownership(clipboard) : selection.claim_ownership(clipboard);
        const auto end = std::chrono::steady_clock::now();
        if (!done || selection.owned.contains(clipboard) == release) {
            state.SkipWithError(release ? "release failed" : "claim failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void ClaimClipboard(benchmark::State& state) { time_clipboard_step(state, false); }
void ReleaseClipboard(benchmark::State& state) { time_clipboard_step(state, true); }

BENCHMARK(ClaimClipboard)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(ReleaseClipboard)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(SmallTextFromXclip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(Png10MBFromXclipByIncr)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Png50MiBFromXclipByIncr)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

STASHEL_BENCHMARK_MAIN()
