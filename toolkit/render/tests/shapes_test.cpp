/*
 * Tests the radius clamp, the path that rounded_rect_path builds, and the pixels that
 * fill_rounded_rect covers. The radius cases form a parameter table. path_of reads back the
 * element types cairo stored. filled() draws white on a fresh, transparent 12x6 renderer and
 * returns its bytes for comparison.
 */
#include "shapes.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "pixels.hpp"
#include "renderer.hpp"

namespace tovik {
namespace {

struct RadiusCase {
    Rect rect;
    double requested;
    double used;
};

// Names a case in gtest output by its size and requested radius.
void PrintTo(const RadiusCase& c, std::ostream* os) {
    *os << c.rect.width << "x" << c.rect.height << " radius " << c.requested;
}

class EffectiveRadiusTest : public testing::TestWithParam<RadiusCase> {};

TEST_P(EffectiveRadiusTest, LimitedByHalfTheSides) {
    EXPECT_EQ(effective_radius(GetParam().rect, GetParam().requested), GetParam().used);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Worked cases: 600x420 keeps 8. A 7x9 rectangle has limit 3.5, which is used for both infinity
// and NaN. Zero width limits any radius to 0, and 0 or -3 pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Radii, EffectiveRadiusTest,
                         testing::Values(RadiusCase{{0, 0, 10, 4}, 8.0, 2.0}, RadiusCase{{0, 0, 4, 10}, 8.0, 2.0},
                                         RadiusCase{{0, 0, 600, 420}, 8.0, 8.0},
                                         RadiusCase{{0, 0, 600, 420}, 0.0, 0.0},
                                         RadiusCase{{0, 0, 600, 420}, -3.0, -3.0},
                                         RadiusCase{{0, 0, 7, 9}, inf, 3.5}, RadiusCase{{0, 0, 7, 9}, nan, 3.5},
                                         RadiusCase{{5, 5, 0, 10}, 4.0, 0.0}));

std::vector<cairo_path_data_type_t> path_of(const Rect& rect, double radius) {
    // The 1x1 surface only provides a context; nothing is drawn on it.
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    CairoContext cr(cairo_create(surface.get()));
    rounded_rect_path(cr.get(), rect, radius);
    std::vector<cairo_path_data_type_t> types;
    cairo_path_t* path = cairo_copy_path(cr.get());
    // Each element's header length counts the header together with its points, so stepping by it
    // lands on the next header.
    for (int i = 0; i < path->num_data; i += path->data[i].header.length)
        types.push_back(path->data[i].header.type);
    cairo_path_destroy(path);
    return types;
}

TEST(RoundedRectPathTest, NoPositiveRadiusGivesAPlainRectangle) {
    // Cairo adds a MOVE_TO back to the start after CLOSE_PATH, hence the trailing move.
    const std::vector<cairo_path_data_type_t> rectangle = {CAIRO_PATH_MOVE_TO, CAIRO_PATH_LINE_TO,
                                                           CAIRO_PATH_LINE_TO, CAIRO_PATH_LINE_TO,
                                                           CAIRO_PATH_CLOSE_PATH, CAIRO_PATH_MOVE_TO};
    EXPECT_EQ(path_of({1, 2, 30, 20}, 0.0), rectangle);
    EXPECT_EQ(path_of({1, 2, 30, 20}, -5.0), rectangle);
    auto rounded = path_of({1, 2, 30, 20}, 5.0);
    // One curve per quarter-circle corner.
    EXPECT_EQ(std::count(rounded.begin(), rounded.end(), CAIRO_PATH_CURVE_TO), 4);
    EXPECT_EQ(rounded.front(), CAIRO_PATH_MOVE_TO);
}

TEST(RoundedRectPathTest, OutlineStaysWithinTheRectangle) {
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    CairoContext cr(cairo_create(surface.get()));
    rounded_rect_path(cr.get(), {10, 20, 100, 50}, 8.0);
    double x1, y1, x2, y2;
    cairo_path_extents(cr.get(), &x1, &y1, &x2, &y2);
    // The extents match the rectangle, so the arcs reach its sides but not beyond them.
    EXPECT_NEAR(x1, 10, 1e-9);
    EXPECT_NEAR(y1, 20, 1e-9);
    EXPECT_NEAR(x2, 110, 1e-9);
    EXPECT_NEAR(y2, 70, 1e-9);
}

std::vector<std::uint8_t> filled(const Rect& rect, double radius) {
    auto renderer = Renderer::with_theme(12, 6, Theme::dark());
    EXPECT_TRUE(renderer);
    EXPECT_TRUE(renderer->fill_rounded_rect(rect, Color{1, 1, 1, 1}, radius));
    return *renderer->surface.data();
}

TEST(FillRoundedRectTest, OversizedRadiusIsHalfTheShortSide) {
    Rect rect{1, 1, 10, 4};
    // A 10x4 rectangle clamps radius 8 to 2, so both fills are identical, while radius 1 cuts the
    // corners less.
    EXPECT_EQ(filled(rect, 8.0), filled(rect, 2.0));
    EXPECT_NE(filled(rect, 8.0), filled(rect, 1.0));
    EXPECT_EQ(filled(rect, 0.0), filled(rect, -4.0));

    auto corners_cut = filled(rect, 2.0);
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 12);
    // (1, 1) is the rectangle's own corner pixel, only partly covered under a radius-2 arc.
    EXPECT_LT(pixels::at(corners_cut, stride, 1, 1).a, 255);
    EXPECT_EQ(pixels::at(corners_cut, stride, 5, 1).a, 255);
    auto square = filled(rect, 0.0);
    EXPECT_EQ(pixels::at(square, stride, 1, 1).a, 255);
    // (0, 0) lies outside the rectangle, so it stays transparent.
    EXPECT_EQ(pixels::at(square, stride, 0, 0).a, 0);
}

} // namespace
} // namespace tovik
