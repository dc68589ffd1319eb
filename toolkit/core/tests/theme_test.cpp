/*
 * Checks that Theme::dark() reproduces its 8-bit colours in each listed colour field, and sets its
 * sizes and spacings. Each colour case holds a pointer to a Theme member, so one parameterised
 * test can read any field.
 */
#include "theme.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace tovik {
namespace {

struct ThemeColorCase {
    const char* field;
    // Pointer to a Color member of Theme, read from a fresh theme with .*.
    Color Theme::*member;
    int r, g, b;
};

void PrintTo(const ThemeColorCase& c, std::ostream* os) { *os << c.field; }

class DarkThemeColorTest : public testing::TestWithParam<ThemeColorCase> {};

TEST_P(DarkThemeColorTest, ReproducesEightBitChannels) {
    const ThemeColorCase& c = GetParam();
    Color color = Theme::dark().*c.member;
    // Rounding back to 8 bits checks the channel values. The exact check on r below also checks
    // how they were computed.
    EXPECT_EQ(std::lround(color.r * 255), c.r) << c.field;
    EXPECT_EQ(std::lround(color.g * 255), c.g) << c.field;
    EXPECT_EQ(std::lround(color.b * 255), c.b) << c.field;
    // Exact equality holds only when the value was computed as n / 255.0, as from_hex's channel
    // does.
    EXPECT_EQ(color.r, c.r / 255.0) << c.field;
    EXPECT_EQ(color.a, 1.0) << c.field;
}

// Expands to the field's name as a string and its member pointer, filling two ThemeColorCase
// fields at once.
#define FIELD(name) #name, &Theme::name

INSTANTIATE_TEST_SUITE_P(
    Fields, DarkThemeColorTest,
    testing::Values(ThemeColorCase{FIELD(background), 30, 30, 46}, ThemeColorCase{FIELD(foreground), 205, 214, 244},
                    ThemeColorCase{FIELD(border), 69, 71, 90}, ThemeColorCase{FIELD(secondary_background), 69, 71, 90},
                    ThemeColorCase{FIELD(secondary_foreground), 205, 214, 244},
                    ThemeColorCase{FIELD(input_background), 49, 50, 68},
                    ThemeColorCase{FIELD(input_foreground), 205, 214, 244},
                    ThemeColorCase{FIELD(input_border), 69, 71, 90},
                    ThemeColorCase{FIELD(input_placeholder), 108, 112, 134},
                    ThemeColorCase{FIELD(input_cursor), 245, 224, 220},
                    ThemeColorCase{FIELD(item_foreground), 205, 214, 244},
                    ThemeColorCase{FIELD(item_hover_background), 49, 50, 68},
                    ThemeColorCase{FIELD(item_hover_foreground), 205, 214, 244},
                    ThemeColorCase{FIELD(item_selected_background), 69, 71, 90},
                    ThemeColorCase{FIELD(item_selected_foreground), 205, 214, 244},
                    ThemeColorCase{FIELD(muted_foreground), 108, 112, 134},
                    ThemeColorCase{FIELD(panel_background), 30, 30, 46},
                    ThemeColorCase{FIELD(panel_border), 69, 71, 90}));

#undef FIELD

TEST(DarkThemeTest, SizesSpacingsAndTransparentItems) {
    Theme theme = Theme::dark();
    EXPECT_EQ(theme.font_family, "sans-serif");
    EXPECT_EQ(theme.border_radius, 8.0);
    EXPECT_EQ(theme.font_size, 14.0);
    // Items are transparent: all four channels are zero, unlike the listed colours, whose alpha is
    // 1.0.
    EXPECT_EQ(theme.item_background, (Color{0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(theme.border_width, 2u);
    EXPECT_EQ(theme.margin, 8u);
    EXPECT_EQ(theme.padding, 12u);
    EXPECT_EQ(theme.small_spacing, 4u);
    EXPECT_EQ(theme.spacing, 8u);
}

} // namespace
} // namespace tovik
