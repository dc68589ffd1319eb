// From the start of the stashel-picker process to its window being mapped,
// with 100 entries in a real daemon's history, on a private Xvfb. Prints the
// median, minimum and maximum of 30 starts.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "child_process.hpp"
#include "daemon_process.hpp"
#include "figure.hpp"
#include "ipc/client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using stashel::picker::test::ChildProcess;

// With 30 sorted times the median printed is ms[15], the upper of the two middle values.
constexpr int runs = 30;

// Waits for the next MapNotify on the root's children; false at the deadline.
bool wait_for_map(xcb_connection_t* conn, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
            // Masking with 0x7f clears the bit X sets on events sent by SendEvent, so such a
            // MapNotify also counts.
            bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            free(event);
            if (mapped)
                return true;
        }
        // Waits at most 5 ms for the connection's socket to become readable, so the deadline is
        // checked at least that often.
        pollfd pfd{xcb_get_file_descriptor(conn), POLLIN, 0};
        poll(&pfd, 1, 5);
    }
    return false;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "picker start-up: %s\n", what.c_str());
    return 1;
}

} // namespace

int main() {
    stashel::testing::DaemonProcess daemon;
    if (!daemon.ok())
        return fail(daemon.failure());
    if (!daemon.start())
        return fail("the daemon did not answer: " + daemon.errors());
    std::filesystem::path socket = daemon.socket_path();
    // The commands are sent one at a time, so all 100 entries are sent before the first picker
    // starts.
    for (int i = 0; i < 100; ++i) {
        std::string text = "history entry " + std::to_string(i) + ": some copied text of a typical length";
        stashel::ipc::send_command_blocking(socket, stashel::ipc::Command{stashel::ipc::Command::Copy{text}});
    }

    xcb_connection_t* conn = xcb_connect(daemon.display().c_str(), nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // SubstructureNotify on the root delivers a MapNotify for each top-level window mapped, the
    // picker's included.
    xcb_change_window_attributes(conn, root, XCB_CW_EVENT_MASK, &mask);
    // A round trip makes sure the event mask is in effect before the first start, so an early map
    // is not missed.
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));

    int status = 0;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        // The clock starts before the child is spawned, so process creation is part of each time.
        Clock::time_point start = Clock::now();
        ChildProcess picker(STASHEL_PICKER_BIN, {}, daemon.child_environment(), daemon.root());
        // On a timeout the loop stops and the program returns 1 with the picker's stderr, yet the
        // starts already timed are still printed.
        if (!wait_for_map(conn, start + 10s)) {
            status = fail("no window mapped: " + picker.err());
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Killed at once: the server drops its grab with its connection.
        picker.wait(0ms);
    }
    xcb_disconnect(conn);
    if (!ms.empty()) {
        // Sorting gives the minimum at the front, the maximum at the back and the median in the
        // middle.
        std::sort(ms.begin(), ms.end());
        std::printf("picker start to window mapped, 100 entries: median %.1f ms, min %.1f ms, max %.1f ms "
                    "(%zu starts)\n",
                    ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
        stashel::bench::print_figure("picker start to window mapped, 100 entries", ms[ms.size() / 2], "ms",
                                     "< 100 ms");
    }
    return status;
}
