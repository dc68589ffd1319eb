#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "connection.hpp"
#include "x11_error.hpp"

namespace tovik {

// One lit RandR output: its CRTC's place on the root window.
struct Monitor {
    std::string name{};
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t width_mm = 0;
    std::uint32_t height_mm = 0;
    bool primary = false;

    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The lit outputs, primary first, then from left to right. Never empty: without
// any, one "default" monitor of the screen's size.
std::expected<std::vector<Monitor>, X11Error> detect_monitors(const Connection& conn);

// The primary monitor, else the leftmost one.
std::expected<Monitor, X11Error> primary_monitor(const Connection& conn);

// Primary monitors before the others, then by ascending x; stable.
void sort_monitors(std::vector<Monitor>& monitors);

} // namespace tovik
