/*
 * Lists the monitors of an X screen through the RandR extension. detect_monitors first checks that
 * the server offers RandR. It then fetches the screen resources and, for each output, its info and
 * CRTC, all under the resources' configuration timestamp, and keeps only connected outputs driving
 * a non-empty CRTC. Each request is checked as sent before its reply is awaited, and Reply frees
 * each reply and error. The result is ordered by sort_monitors, and primary_monitor builds on
 * detect_monitors.
 */
#include "monitor.hpp"

#include <algorithm>
#include <string_view>

#include <spdlog/spdlog.h>
#include <xcb/randr.h>

#include "strings.hpp"

namespace tovik {

void sort_monitors(std::vector<Monitor>& monitors) {
    // stable_sort keeps the RandR output order among monitors with the same primary flag and the
    // same x, such as two mirrored outputs at x 0.
    std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
        if (a.primary != b.primary)
            return a.primary;
        return a.x < b.x;
    });
}

namespace {

bool randr_version(xcb_connection_t* c) {
    // Asking an extension the server lacks would close the whole connection,
    // so its presence is checked first.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
    if (!extension || !extension->present)
        return false;
    // Asks for version 1.5. A missing reply makes RandR count as unavailable; any version the
    // server does report is only logged.
    auto cookie = xcb_randr_query_version(c, 1, 5);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_randr_query_version_reply_t> reply(xcb_randr_query_version_reply(c, cookie, &error));
    Reply<xcb_generic_error_t> owned_error(error);
    if (!reply)
        return false;
    spdlog::debug("RandR version: {}.{}", reply->major_version, reply->minor_version);
    return true;
}

xcb_randr_output_t primary_output(xcb_connection_t* c, xcb_window_t root) {
    auto cookie = xcb_randr_get_output_primary(c, root);
    // Errors are not collected here, so any failure reads as there being no primary output.
    Reply<xcb_randr_get_output_primary_reply_t> reply(xcb_randr_get_output_primary_reply(c, cookie, nullptr));
    return reply ? reply->output : XCB_NONE;
}

} // namespace

std::expected<std::vector<Monitor>, X11Error> detect_monitors(const Connection& conn) {
    xcb_connection_t* c = conn.raw();
    if (!randr_version(c))
        return std::unexpected(X11Error::randr_not_available());

    auto resources_cookie = xcb_randr_get_screen_resources(c, conn.screen.root);
    if (auto sent = conn.check_sent(); !sent)
        return std::unexpected(std::move(sent.error()));
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_randr_get_screen_resources_reply_t> resources(
        xcb_randr_get_screen_resources_reply(c, resources_cookie, &error));
    Reply<xcb_generic_error_t> owned_error(error);
    if (!resources)
        return std::unexpected(conn.reply_failure(owned_error.get()));

    xcb_randr_output_t primary = primary_output(c, conn.screen.root);
    // The resources' config timestamp is passed to the per-output requests so the server can tell
    // whether the configuration changed after the resources were read.
    xcb_timestamp_t timestamp = resources->config_timestamp;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_outputs(resources.get());
    int output_count = xcb_randr_get_screen_resources_outputs_length(resources.get());

    std::vector<Monitor> monitors;
    for (int i = 0; i < output_count; ++i) {
        auto info_cookie = xcb_randr_get_output_info(c, outputs[i], timestamp);
        if (auto sent = conn.check_sent(); !sent)
            return std::unexpected(std::move(sent.error()));
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(c, info_cookie, nullptr));
        // An output whose info request fails, that is not connected, or that drives no CRTC is
        // skipped rather than failing the whole detection.
        if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE)
            continue;
        auto crtc_cookie = xcb_randr_get_crtc_info(c, info->crtc, timestamp);
        if (auto sent = conn.check_sent(); !sent)
            return std::unexpected(std::move(sent.error()));
        Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(c, crtc_cookie, nullptr));
        // A CRTC with zero width or height shows nothing, so it is skipped too.
        if (!crtc || crtc->width == 0 || crtc->height == 0)
            continue;
        // The name is a counted byte string with no terminating NUL, and utf8_lossy turns it into
        // a std::string.
        std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                              static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        // The primary flag first checks for XCB_NONE, so no output can match a primary that is
        // missing.
        monitors.push_back(Monitor{
            .name = utf8_lossy(name),
            .x = crtc->x,
            .y = crtc->y,
            .width = crtc->width,
            .height = crtc->height,
            .width_mm = info->mm_width,
            .height_mm = info->mm_height,
            .primary = primary != XCB_NONE && primary == outputs[i],
        });
    }

    // When every output was skipped, the screen's own size stands in as a single primary monitor,
    // so a successful result is never empty.
    if (monitors.empty()) {
        spdlog::warn("No monitors detected via RandR, using screen dimensions");
        return std::vector<Monitor>{Monitor{
            .name = "default",
            .x = 0,
            .y = 0,
            .width = conn.screen.width_in_pixels,
            .height = conn.screen.height_in_pixels,
            .width_mm = 0,
            .height_mm = 0,
            .primary = true,
        }};
    }
    sort_monitors(monitors);
    return monitors;
}

std::expected<Monitor, X11Error> primary_monitor(const Connection& conn) {
    auto monitors = detect_monitors(conn);
    if (!monitors)
        return std::unexpected(std::move(monitors.error()));
    for (const Monitor& monitor : *monitors)
        if (monitor.primary)
            return monitor;
    // When no monitor carries the primary flag, detection runs a second time and the first monitor
    // of that list, the leftmost after sorting, is returned. An empty or failed second list gives
    // no_screens.
    auto again = detect_monitors(conn);
    if (!again || again->empty())
        return std::unexpected(X11Error::no_screens());
    return again->front();
}

} // namespace tovik
