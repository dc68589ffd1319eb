/*
 * Exercises Renderer on a 600x420 surface by reading back pixels and measured text sizes. The
 * fixture builds a fresh renderer for each test. pixels() copies the surface bytes, and at() reads
 * one premultiplied pixel using the surface's own stride. The tests pin down that clear replaces
 * pixels while fills blend, and where strokes and fills land to the pixel. They also check that
 * calls share no context state, and how text is placed, measured, ellipsized and wrapped.
 */
#include "renderer.hpp"

#include <gtest/gtest.h>

#include "pixels.hpp"

namespace tovik {
namespace {

class RendererTest : public testing::Test {
protected:
    void SetUp() override {
        auto r = Renderer::with_theme(600, 420, Theme::dark());
        ASSERT_TRUE(r) << r.error().message();
        renderer.emplace(std::move(*r));
    }

    std::vector<std::uint8_t> pixels() {
        auto data = renderer->surface.data();
        // This uses EXPECT because ASSERT cannot be used in a function that returns a value. On
        // failure it returns an empty vector instead.
        EXPECT_TRUE(data) << data.error().message();
        return data ? *data : std::vector<std::uint8_t>{};
    }
    pixels::Argb at(const std::vector<std::uint8_t>& data, int x, int y) {
        return pixels::at(data, renderer->surface.stride(), x, y);
    }

    std::optional<Renderer> renderer;
};

TEST_F(RendererTest, DefaultStyleAndSurfaceComeFromTheTheme) {
    EXPECT_EQ(renderer->default_style.family, "sans-serif");
    EXPECT_EQ(renderer->default_style.size, 14.0);
    EXPECT_EQ(renderer->default_style.color, Theme::dark().foreground);
    EXPECT_FALSE(renderer->default_style.max_width);
    EXPECT_EQ(renderer->default_style.alignment, TextAlignment::Left);
    EXPECT_EQ(renderer->surface.width, 600u);
    EXPECT_EQ(renderer->surface.height, 420u);
    EXPECT_EQ(renderer->theme.border_width, 2u);

    // A height that cairo refuses comes back as Kind::Cairo, not as a creation failure.
    auto refused = Renderer::with_theme(0, 70000, Theme::dark());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RenderError::Kind::Cairo);
}

TEST_F(RendererTest, ClearPaintsTheBackground) {
    ASSERT_TRUE(renderer->clear());
    auto data = pixels();
    EXPECT_EQ(at(data, 0, 0), (pixels::Argb{255, 30, 30, 46}));
    EXPECT_EQ(at(data, 599, 419), (pixels::Argb{255, 30, 30, 46}));
}

TEST_F(RendererTest, ClearReplacesWhileFillRectBlends) {
    Color half_red{1.0, 0.0, 0.0, 0.5};
    ASSERT_TRUE(renderer->surface.clear(half_red));
    pixels::Argb cleared = at(pixels(), 10, 10);
    ASSERT_TRUE(renderer->surface.clear(half_red));
    EXPECT_EQ(at(pixels(), 10, 10), cleared) << "clearing twice changes nothing";

    ASSERT_TRUE(renderer->fill_rect({0, 0, 20, 20}, half_red));
    auto data = pixels();
    pixels::Argb blended = at(data, 10, 10);
    // Half over half: three quarters opaque.
    EXPECT_NEAR(blended.a, 191, 2);
    EXPECT_EQ(blended.r, blended.a);
    // The rectangle spans 0 to 19, so (20, 20) keeps the cleared colour.
    EXPECT_EQ(at(data, 20, 20), cleared) << "outside the rectangle";
}

TEST_F(RendererTest, FillRectCoversExactlyTheRectangle) {
    ASSERT_TRUE(renderer->clear());
    // Integer edges cover whole pixels, x 100 to 109 and y 50 to 54, with no antialiased fringe.
    ASSERT_TRUE(renderer->fill_rect({100, 50, 10, 5}, Color{0, 1, 0, 1}));
    auto data = pixels();
    EXPECT_EQ(at(data, 100, 50), (pixels::Argb{255, 0, 255, 0}));
    EXPECT_EQ(at(data, 109, 54), (pixels::Argb{255, 0, 255, 0}));
    EXPECT_EQ(at(data, 110, 54), (pixels::Argb{255, 30, 30, 46}));
    EXPECT_EQ(at(data, 109, 55), (pixels::Argb{255, 30, 30, 46}));
}

TEST_F(RendererTest, OutlineAlongTheSurfaceEdgeShowsOnePixel) {
    Color border{1.0, 1.0, 1.0, 1.0};
    // There is no clear first, so untouched pixels stay fully transparent. The 2-pixel line is
    // centred on the surface edge, so one pixel row of it falls inside.
    ASSERT_TRUE(renderer->stroke_rounded_rect({0, 0, 600, 420}, border, 8.0, 2.0));
    auto data = pixels();
    const pixels::Argb white{255, 255, 255, 255}, empty{0, 0, 0, 0};
    for (auto [x, y] : {std::pair{300, 0}, {0, 210}, {599, 210}, {300, 419}})
        EXPECT_EQ(at(data, x, y), white) << x << "," << y;
    for (auto [x, y] : {std::pair{300, 1}, {1, 210}, {598, 210}, {300, 418}, {300, 210}})
        EXPECT_EQ(at(data, x, y), empty) << x << "," << y;
    // The rounded corner leaves the corner pixel itself untouched.
    EXPECT_EQ(at(data, 0, 0), empty);
}

TEST_F(RendererTest, EachCallStartsFromAFreshContext) {
    // Radius 0 strokes a plain square from 10 to 60, and its 10-pixel line covers 5 to 15 and 55
    // to 65. So (35, 35) would be coloured only if a later fill reused this path.
    ASSERT_TRUE(renderer->stroke_rounded_rect({10, 10, 50, 50}, Color{1, 0, 0, 1}, 0.0, 10.0));
    ASSERT_TRUE(renderer->fill_rect({200, 200, 4, 4}, Color{0, 0, 1, 1}));
    auto data = pixels();
    // Neither the stroke's path nor its colour reached the fill.
    EXPECT_EQ(at(data, 35, 35), (pixels::Argb{0, 0, 0, 0}));
    EXPECT_EQ(at(data, 201, 201), (pixels::Argb{255, 0, 0, 255}));
}

TEST_F(RendererTest, TextIsDrawnInTheStyleColourBelowAndRightOfItsCorner) {
    ASSERT_TRUE(renderer->clear());
    TextStyle style;
    style.color = Color{1.0, 0.0, 0.0, 1.0};
    style.size = 20.0;
    ASSERT_TRUE(renderer->text("MMMM", style, 100.0, 100.0));
    // The same style is measured, so every drawn pixel must fall in a box of that size from (100,
    // 100).
    auto size = renderer->measure_text("MMMM", style);
    ASSERT_TRUE(size);
    auto data = pixels();
    int reddish = 0, outside = 0;
    for (int y = 80; y < 180; ++y)
        for (int x = 80; x < 300; ++x) {
            pixels::Argb p = at(data, x, y);
            // A pixel counts as inked when it is strongly red and weakly green, which the (30, 30,
            // 46) background is not.
            bool inked = p.r > 200 && p.g < 60;
            bool inside = x >= 100 && y >= 100 && x < 100 + size->first && y < 100 + size->second;
            reddish += inked;
            outside += inked && !inside;
        }
    EXPECT_GT(reddish, 50);
    EXPECT_EQ(outside, 0);
}

TEST_F(RendererTest, EmptyTextDrawsNothingAndMeasuresOneLine) {
    ASSERT_TRUE(renderer->clear());
    auto before = pixels();
    ASSERT_TRUE(renderer->text("", TextStyle::make(), 10.0, 10.0));
    EXPECT_EQ(pixels(), before);
    auto empty = renderer->measure_text("", TextStyle::make());
    auto line = renderer->measure_text("Ag", TextStyle::make());
    ASSERT_TRUE(empty && line);
    EXPECT_EQ(empty->first, 0);
    EXPECT_GT(empty->second, 0);
    EXPECT_EQ(empty->second, line->second);
}

TEST_F(RendererTest, EllipsizedTextFitsItsWidth) {
    TextStyle style;
    style.max_width = 100;
    style.ellipsize = true;
    std::string long_text = "a clipboard entry that is far too long for a hundred pixels";
    auto cut = renderer->measure_text(long_text, style);
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->first, 100);
    // More than half the width is left, so the text is cut near 100 pixels rather than dropped.
    EXPECT_GT(cut->first, 50);

    style.max_width.reset();
    auto full = renderer->measure_text(long_text, style);
    ASSERT_TRUE(full);
    EXPECT_GT(full->first, 200);
    EXPECT_EQ(full->second, cut->second);
}

TEST_F(RendererTest, WrappedTextGrowsDownwards) {
    TextStyle style;
    style.max_width = 100;
    style.wrap = true;
    auto wrapped = renderer->measure_text("several short words that wrap onto lines", style);
    auto line = renderer->measure_text("x", style);
    ASSERT_TRUE(wrapped && line);
    EXPECT_LE(wrapped->first, 100);
    EXPECT_GE(wrapped->second, 3 * line->second);
}

TEST_F(RendererTest, ContextIsOwnedByTheCaller) {
    {
        auto cr = renderer->context();
        ASSERT_TRUE(cr);
        // While cr is alive it holds a second reference on the surface, so data() refuses with
        // SurfaceCreationFailed.
        EXPECT_FALSE(renderer->surface.data());
    }
    // Once the context is gone the reference count is back to one, and data() succeeds.
    renderer->flush();
    EXPECT_TRUE(renderer->surface.data());
}

} // namespace
} // namespace tovik
