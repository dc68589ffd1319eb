#pragma once

// Test helpers: a second X client of our own that inspects and disturbs the
// server the code under test talks to, and a capture of the log lines.

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include "xcb_handles.hpp"

namespace tovik::xtest {

class XPeer {
public:
    explicit XPeer(const std::string& display) {
        int screen = 0;
        conn_ = xcb_connect(display.c_str(), &screen);
        if (!xcb_connection_has_error(conn_))
            screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
    ~XPeer() { xcb_disconnect(conn_); }
    XPeer(const XPeer&) = delete;
    XPeer& operator=(const XPeer&) = delete;

    bool ok() const { return screen_ != nullptr; }
    xcb_connection_t* raw() const { return conn_; }
    const xcb_screen_t& screen() const { return *screen_; }

    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_window_t window) const {
        return Reply<xcb_get_window_attributes_reply_t>(
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
    }
    Reply<xcb_get_geometry_reply_t> geometry(xcb_window_t window) const {
        return Reply<xcb_get_geometry_reply_t>(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
    }

    // Maps a window of its own and grabs the keyboard on it; true when granted.
    bool grab_keyboard() {
        xcb_window_t w = xcb_generate_id(conn_);
        std::uint32_t override_redirect = 1;
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                          &override_redirect);
        xcb_map_window(conn_, w);
        Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
            conn_,
            xcb_grab_keyboard(conn_, 0, w, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    }

    void ungrab_keyboard() {
        xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
        sync();
    }

    // A round trip: everything sent before has been processed by the server.
    void sync() const { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// Collects the log lines written while it lives ("[warning] text").
class LogCapture {
public:
    LogCapture() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("[%l] %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream_.str(); }

private:
    std::shared_ptr<spdlog::logger> previous_;
    std::ostringstream stream_;
};

} // namespace tovik::xtest
