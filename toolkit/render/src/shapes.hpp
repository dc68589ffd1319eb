#pragma once

#include <cstdint>

#include <cairo.h>

namespace tovik {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// The radius that rounded_rect_path uses: at most half the width and half the
// height; a radius that is not a number counts as not given.
double effective_radius(const Rect& rect, double radius);

// Adds the outline of a rectangle with rounded corners to the context's path;
// draws nothing. A radius of zero or less adds a plain rectangle.
void rounded_rect_path(cairo_t* cr, const Rect& rect, double radius);

} // namespace tovik
