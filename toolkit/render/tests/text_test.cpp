/*
 * Tests TextStyle defaults and TextRenderer::create_layout by reading back what Pango holds on the
 * layouts it builds. The layouts are made against a cairo context on a small ARGB32 surface owned
 * by the fixture. The tests cover font family and size, alignment, the width that enables
 * ellipsizing and wrapping, and how point sizes become Pango units, including rounding and
 * saturation.
 */
#include "text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

namespace tovik {
namespace {

class CreateLayoutTest : public testing::Test {
protected:
    // Every layout in these tests is built on the fixture's context, so the context must outlive
    // it.
    Layout layout(std::string_view text, const TextStyle& style) {
        return TextRenderer::create_layout(cr.get(), text, style);
    }

    // The surface is declared before the context because members initialise in declaration order
    // and cr is created from surface.get().
    CairoSurface surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10)};
    CairoContext cr{cairo_create(surface.get())};
};

// make() yields the defaults, so family is sans-serif, and font_family replaces only the family.
TEST(TextStyleTest, DefaultsAndFontFamilyBuilder) {
    TextStyle style = TextStyle::make().font_family("monospace");
    EXPECT_EQ(style.family, "monospace");
    EXPECT_EQ(style.size, 14.0);
    EXPECT_EQ(style.color, (Color{1.0, 1.0, 1.0, 1.0}));
    EXPECT_EQ(style.alignment, TextAlignment::Left);
    EXPECT_FALSE(style.max_width);
    EXPECT_FALSE(style.ellipsize);
    EXPECT_FALSE(style.wrap);
    EXPECT_EQ(TextStyle::make().family, "sans-serif");
}

TEST_F(CreateLayoutTest, SetsFontTextAndAlignment) {
    TextStyle style;
    style.family = "monospace";
    style.size = 11.5;
    style.alignment = TextAlignment::Right;
    Layout l = layout("hello", style);
    EXPECT_STREQ(pango_layout_get_text(l.get()), "hello");
    const PangoFontDescription* font = pango_layout_get_font_description(l.get());
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(pango_font_description_get_family(font), "monospace");
    // Pango sizes are in units of 1/1024 point: 11.5 × 1024 = 11776.
    EXPECT_EQ(pango_font_description_get_size(font), 11776);
    EXPECT_EQ(pango_layout_get_alignment(l.get()), PANGO_ALIGN_RIGHT);
    style.alignment = TextAlignment::Center;
    EXPECT_EQ(pango_layout_get_alignment(layout("x", style).get()), PANGO_ALIGN_CENTER);
}

TEST_F(CreateLayoutTest, WidthEnablesEllipsizeAndWrap) {
    TextStyle style;
    style.ellipsize = true;
    style.wrap = true;
    Layout unbounded = layout("text", style);
    // Without max_width the layout width stays -1, unbounded, and ellipsizing is not applied even
    // though it was asked for.
    EXPECT_EQ(pango_layout_get_width(unbounded.get()), -1);
    EXPECT_EQ(pango_layout_get_ellipsize(unbounded.get()), PANGO_ELLIPSIZE_NONE);

    style.max_width = 100;
    Layout bounded = layout("text", style);
    // The width is given to Pango in its units: 100 × PANGO_SCALE.
    EXPECT_EQ(pango_layout_get_width(bounded.get()), 100 * PANGO_SCALE);
    EXPECT_EQ(pango_layout_get_ellipsize(bounded.get()), PANGO_ELLIPSIZE_END);
    EXPECT_EQ(pango_layout_get_wrap(bounded.get()), PANGO_WRAP_WORD);

    style.ellipsize = false;
    // With a width set, ellipsize = false leaves the layout unellipsized.
    EXPECT_EQ(pango_layout_get_ellipsize(layout("text", style).get()), PANGO_ELLIPSIZE_NONE);
}

TEST_F(CreateLayoutTest, LongTextWithAWidthEndsInAnEllipsis) {
    TextStyle style;
    style.max_width = 100;
    style.ellipsize = true;
    // The sentence is far wider than 100 pixels at the default 14-point size, so Pango must cut
    // it. The two-letter text fits and must not be cut.
    Layout l = layout("a clipboard entry that is far too long for a hundred pixels", style);
    EXPECT_TRUE(pango_layout_is_ellipsized(l.get()));
    Layout short_text = layout("ok", style);
    EXPECT_FALSE(pango_layout_is_ellipsized(short_text.get()));
}

struct SizeCase {
    double points;
    int units;
};

// gtest uses this to name each case in failure output by its point size.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.points << " points"; }

class FontSizeTest : public CreateLayoutTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(FontSizeTest, PointsBecomeSaturatedPangoUnits) {
    TextStyle style;
    style.size = GetParam().points;
    Layout l = layout("x", style);
    EXPECT_EQ(pango_font_description_get_size(pango_layout_get_font_description(l.get())), GetParam().units);
}

// 14 × 1024 = 14336; 0.001 × 1024 = 1.024 gives 1; NaN gives 0; 1e12 × 1024 is beyond int, so it
// clamps to int's maximum.
INSTANTIATE_TEST_SUITE_P(Sizes, FontSizeTest,
                         testing::Values(SizeCase{14.0, 14336}, SizeCase{0.001, 1},
                                         SizeCase{std::numeric_limits<double>::quiet_NaN(), 0},
                                         SizeCase{1e12, std::numeric_limits<int>::max()}));

} // namespace
} // namespace tovik
