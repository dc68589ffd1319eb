// Two clients of the X11 tests, in one process, that race a take-over of
// CLIPBOARD. In each round the first claims CLIPBOARD with a new window and
// destroys that window a few milliseconds later; once the server has handled
// the destroy, the second waits a set delay and claims CLIPBOARD, at
// CurrentTime, with a new window of its own. Both answer TARGETS and
// UTF8_STRING ("first N", "second N") for as long as they are asked, also
// after their window is gone.
//
// A round ends when the second is asked for its text (its copy is being
// captured), printed "round N DELAY_US kept", or when it loses CLIPBOARD
// before that (the copy was overwritten), printed "round N DELAY_US lost".
// "done" follows the last round. It exits 1 when a round has neither
// outcome within 5 s.
//
//   release_race_peer ROUNDS STEP_US STEPS
//
// The delay of round N is (N mod STEPS) * STEP_US microseconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <xcb/xcb.h>

#include "selection_notify.hpp"

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::char_traits<char>::length(name), name), nullptr);
    xcb_atom_t atom = r ? r->atom : XCB_NONE;
    std::free(r);
    return atom;
}

void round_trip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// One client: its connection, the window of the round, and what the round
// has seen of it.
struct Client {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t utf8_string = XCB_NONE;
    xcb_window_t window = XCB_NONE;
    std::string text;
    bool asked = false;    // asked for UTF8_STRING on the window of the round
    bool cleared = false;  // the window of the round lost CLIPBOARD

    bool connect() {
        conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        clipboard = intern(conn, "CLIPBOARD");
        targets = intern(conn, "TARGETS");
        utf8_string = intern(conn, "UTF8_STRING");
        return true;
    }

    // A new window of the round, which claims CLIPBOARD at once.
    void claim(std::string round_text) {
        window = xcb_generate_id(conn);
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(conn, window, clipboard, XCB_CURRENT_TIME);
        xcb_flush(conn);
        text = std::move(round_text);
        asked = false;
        cleared = false;
    }

    void answer(const xcb_selection_request_event_t& request) {
        xcb_atom_t property = request.property;
        if (request.target == targets) {
            const xcb_atom_t offered[] = {targets, utf8_string};
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2,
                                offered);
        } else if (request.target == utf8_string) {
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, utf8_string, 8,
                                text.size(), text.data());
            if (request.owner == window)
                asked = true;
        } else {
            property = XCB_NONE;
        }
        stashel::testing::send_selection_notify(conn, request, property);
        xcb_flush(conn);
    }

    // Handles every event the connection has without waiting.
    void serve() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            else if (type == XCB_SELECTION_CLEAR &&
                     reinterpret_cast<xcb_selection_clear_event_t*>(event)->owner == window)
                cleared = true;
            std::free(event);
        }
    }
};

// Serves both clients until done() holds or the deadline passes; false at the deadline.
template <typename Done>
bool serve_until(Client& first, Client& second, Clock::time_point deadline, Done done) {
    while (true) {
        first.serve();
        second.serve();
        if (done())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        pollfd fds[] = {{xcb_get_file_descriptor(first.conn), POLLIN, 0},
                        {xcb_get_file_descriptor(second.conn), POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        poll(fds, 2, static_cast<int>(left < 1 ? 1 : left));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: release_race_peer ROUNDS STEP_US STEPS\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const int step_us = std::atoi(argv[2]);
    const int steps = std::atoi(argv[3]);
    Client first, second;
    if (steps <= 0 || !first.connect() || !second.connect())
        return 1;

    for (int round = 0; round < rounds; ++round) {
        const auto delay = std::chrono::microseconds(round % steps * step_us);
        const xcb_window_t previous = second.window;
        first.claim("first " + std::to_string(round));
        round_trip(first.conn);
        if (previous != XCB_NONE)
            xcb_destroy_window(second.conn, previous);
        serve_until(first, second, Clock::now() + std::chrono::milliseconds(3), [] { return false; });

        xcb_destroy_window(first.conn, first.window);
        round_trip(first.conn);
        for (const auto at = Clock::now() + delay; Clock::now() < at;) {
        }
        second.claim("second " + std::to_string(round));

        const bool ended = serve_until(first, second, Clock::now() + std::chrono::seconds(5),
                                       [&] { return second.asked || second.cleared; });
        std::printf("round %d %lld %s\n", round, static_cast<long long>(delay.count()),
                    !ended ? "stuck" : second.asked ? "kept" : "lost");
        std::fflush(stdout);
        if (!ended)
            return 1;
    }
    std::printf("done\n");
    std::fflush(stdout);
    // The last text is still to be served: a transfer under way ends before the connections close.
    serve_until(first, second, Clock::now() + std::chrono::milliseconds(100), [] { return false; });
    xcb_disconnect(first.conn);
    xcb_disconnect(second.conn);
    return 0;
}
