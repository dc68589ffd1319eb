/*
 * An X client that loads a clipboard watcher: on a fixed period it takes ownership of the
 * CLIPBOARD selection with a new ASCII text and answers selection requests for that text. The
 * constructor connects, interns the atoms and creates a 1x1 window carrying a WM_CLASS. start then
 * runs the loop on its own thread until the destructor clears running_ and joins it. stop_copying
 * halts new texts while requests keep being answered. The mutex guards copying_ and texts_ between
 * that thread and the callers of stop_copying and texts, which returns a copy of every text owned
 * so far.
 */
#include "clipboard_copier.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <poll.h>
#include <xcb/xcb.h>

#include "selection_notify.hpp"

namespace stashel::bench {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// When the connection fails, the constructor returns early and window_ is never set. The run
// loop's error check then ends it at once.
ClipboardCopier::ClipboardCopier(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    clipboard_ = intern("CLIPBOARD");
    targets_ = intern("TARGETS");
    utf8_string_ = intern("UTF8_STRING");
    text_ = intern("TEXT");
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // WM_CLASS holds two NUL-terminated strings, the instance name and then the class, and the
    // size passed includes both NULs.
    const std::string wm_class = std::string("stashel-load") + '\0' + class_name + '\0';
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    // A round trip: the window exists before anyone can ask for its class.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    // window_ is set only when the round trip found no connection error.
    if (!xcb_connection_has_error(connection_))
        window_ = window;
}

ClipboardCopier::~ClipboardCopier() {
    // The loop sees running_ cleared within one poll timeout, at most the period or 50 ms. The
    // connection is closed only after the join, because the thread still uses it.
    running_ = false;
    if (thread_.joinable())
        thread_.join();
    xcb_disconnect(connection_);
}

void ClipboardCopier::start(std::chrono::milliseconds period) {
    // Call once: assigning a new thread over a joinable one calls std::terminate.
    thread_ = std::thread([this, period] { run(period); });
}

void ClipboardCopier::stop_copying() {
    std::lock_guard lock(mutex_);
    copying_ = false;
}

std::vector<std::string> ClipboardCopier::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

std::uint32_t ClipboardCopier::intern(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    // Yields XCB_NONE when the server gave no reply.
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

void ClipboardCopier::run(std::chrono::milliseconds period) {
    std::mt19937_64 random(std::random_device{}());
    auto next = Clock::now();
    const int fd = xcb_get_file_descriptor(connection_);
    while (running_ && !xcb_connection_has_error(connection_)) {
        const auto now = Clock::now();
        std::unique_lock lock(mutex_);
        // Read under the lock and kept for this pass, so the poll timeout below agrees with the
        // decision just made.
        const bool copying = copying_;
        if (copying && now >= next) {
            current_ = fmt::format("load copy {:06} {:016x}", texts_.size(), random());
            // CurrentTime, as most toolkits' copy does: the daemon sees one
            // owner change per text, and a request always gets the newest.
            xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME);
            xcb_flush(connection_);
            texts_.push_back(current_);
            // On schedule, not from now: a late tick does not slow the rate,
            // but a long stall is not made up in a burst either.
            next = std::max(next + period, now);
        }
        lock.unlock();
        // Drains every queued event. The 0x7f mask strips the bit set on sent events, and only
        // selection requests are answered.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                answer(event);
            std::free(event);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd pfd{fd, POLLIN, 0};
        // Waits until just past the next tick, capped at one period. For example, with a 100 ms
        // period and 37 ms left, it waits up to 38 ms. Once copying stops, it waits 50 ms.
        // Incoming events wake it early.
        poll(&pfd, 1, copying ? static_cast<int>(std::clamp<long long>(wait + 1, 0, period.count())) : 50);
    }
}

void ClipboardCopier::answer(const void* event) {
    const auto* request = static_cast<const xcb_selection_request_event_t*>(event);
    // Obsolete requestors name no property: the target stands for it.
    xcb_atom_t property = request->property == XCB_NONE ? request->target : request->property;
    if (request->target == targets_) {
        // TARGETS is answered as a list of 32-bit ATOM values: the four targets this copier
        // serves.
        const xcb_atom_t offered[] = {targets_, utf8_string_, XCB_ATOM_STRING, text_};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                            std::size(offered), offered);
        ++answered_;
    } else if (request->target == utf8_string_ || request->target == XCB_ATOM_STRING || request->target == text_) {
        // The texts are ASCII, so they read the same in all three.
        const xcb_atom_t type = request->target == text_ ? utf8_string_ : request->target;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property, type, 8,
                            static_cast<std::uint32_t>(current_.size()), current_.data());
        ++answered_;
    } else {
        // Any other target is refused: the notify then names no property.
        property = XCB_NONE;
        ++refused_;
    }
    // A notify is sent for every request, refused or not, so a requestor never waits without a
    // reply.
    stashel::testing::send_selection_notify(connection_, *request, property);
    xcb_flush(connection_);
}

} // namespace stashel::bench
