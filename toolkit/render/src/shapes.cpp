/*
 * Builds rounded-rectangle paths for cairo, and first clamps the radius so the arcs of opposite
 * corners never overlap.
 */
#include "shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovik {

double effective_radius(const Rect& rect, double radius) {
    double limit = std::min(rect.width / 2.0, rect.height / 2.0);
    // For a 10x4 rectangle asked for radius 8, the limit is min(5, 2) = 2, so the radius used is
    // 2.
    return std::isnan(radius) ? limit : std::min(radius, limit);
}

void rounded_rect_path(cairo_t* cr, const Rect& rect, double radius) {
    double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    double r = effective_radius(rect, radius);
    if (r <= 0.0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    constexpr double pi = std::numbers::pi;
    // Clearing the path leaves no current point, so the first arc starts with a move rather than a
    // line.
    cairo_new_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

} // namespace tovik
