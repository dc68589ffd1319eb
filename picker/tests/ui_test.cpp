/*
 * Tests the picker's row text and its drawn popup. The parameterised row cases check that row_text
 * puts a pin mark ("* " or two spaces) first. They also check that it adds "[img] " only for the
 * content type "image", wraps the preview in directional isolates, and cuts previews over 60 bytes
 * at a UTF-8 character boundary before adding "...". The drawing fixture renders a 600×420 popup
 * in the dark theme through draw_popup and copies the surface bytes. Tests then probe single
 * pixels and rectangles against theme colours to check the outline, the search field, the 30-pixel
 * rows from y 54, the highlight, the source column, the cursor bar and the footer. The direction
 * cases compare glyph marks across rows to show that a right-to-left preview ends at its left.
 */
#include "ui.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marks.hpp"

namespace stashel::picker {
namespace {

// One row_text case: a name that becomes the test's suffix, the item to render, and the exact
// string row_text must return.
struct RowCase {
    std::string name;
    ClipboardItem item;
    std::string text;
};

class RowTextTest : public testing::TestWithParam<RowCase> {};

TEST_P(RowTextTest, MarksAndCutsThePreview) { EXPECT_EQ(row_text(GetParam().item), GetParam().text); }

// Builds a text item with id 1 and no source, so that only the preview and the pin flag vary
// between cases.
ClipboardItem text_item(std::string preview, bool pinned = false) {
    return ClipboardItem{.preview = std::move(preview), .content_type = "text", .source = {}, .id = 1, .pinned = pinned};
}

// Fixes the preview at "pic", so that only the content type and the pin flag decide the prefix.
ClipboardItem typed_item(std::string content_type, bool pinned) {
    return ClipboardItem{.preview = "pic", .content_type = std::move(content_type), .source = {}, .id = 1,
                         .pinned = pinned};
}

// The preview and its "..." between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE.
std::string isolated(const std::string& preview) { return "\u2068" + preview + "\u2069"; }

// Lengths on each side of the 60-byte cut: a60 stays whole, while a60 + "b" (61 bytes) keeps its
// first 60 bytes and gains "...".
const std::string a59(59, 'a');
const std::string a60(60, 'a');

// Worked cut cases: 58 'a' plus the two-byte "é" is exactly 60 bytes, so "é" stays and only "x" is
// replaced. 57 'a' plus a four-byte emoji is 61 bytes, so the emoji would straddle the limit and
// is dropped whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowTextTest,
    testing::Values(RowCase{"Plain", text_item("hello"), "  " + isolated("hello")},
                    RowCase{"Pinned", text_item("hello", true), "* " + isolated("hello")},
                    RowCase{"Empty", text_item(""), "  " + isolated("")},
                    RowCase{"SixtyBytesWhole", text_item(a60), "  " + isolated(a60)},
                    RowCase{"SixtyOneBytesCut", text_item(a60 + "b"), "  " + isolated(a60 + "...")},
                    // "é" is two bytes: bytes 60 and 61 of the preview.
                    RowCase{"CutBeforeASplitCharacter", text_item(a59 + "\u00e9xyz"), "  " + isolated(a59 + "...")},
                    RowCase{"TwoByteCharacterEndingAtSixty", text_item(std::string(58, 'a') + "\u00e9x"),
                            "  " + isolated(std::string(58, 'a') + "\u00e9...")},
                    RowCase{"FourByteCharacterOverTheLimit", text_item(std::string(57, 'a') + "\U0001F600"),
                            "  " + isolated(std::string(57, 'a') + "...")},
                    RowCase{"PinnedImage", typed_item("image", true), "* [img] " + isolated("pic")},
                    RowCase{"CapitalisedTypeIsNoImage", typed_item("Image", false), "  " + isolated("pic")},
                    RowCase{"MimeTypeIsNoImage", typed_item("image/png", false), "  " + isolated("pic")}),
    [](const auto& info) { return info.param.name; });

// A pixel colour in 0–255 channels, with equality and printing so that EXPECT_EQ failures show
// both colours.
struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& p) {
    return os << "rgb(" << p.r << ", " << p.g << ", " << p.b << ")";
}

// Scales a theme channel by 255 and rounds, e.g. 0.5 gives lround(127.5) = 128, so theme colours
// compare with the 8-bit pixels stored in the surface.
Rgb rgb(const tovik::Color& c) {
    auto channel = [](double v) { return static_cast<int>(std::lround(v * 255.0)); };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

class PopupDrawingTest : public testing::Test {
protected:
    void SetUp() override {
        // Every coordinate in these tests assumes this 600×420 size. A failed creation stops the
        // test in SetUp.
        auto made = tovik::Renderer::with_theme(600, 420, theme);
        ASSERT_TRUE(made) << made.error().message();
        renderer.emplace(std::move(*made));
    }

    void draw(const PopupView& view) {
        // Each draw replaces pixels with a fresh copy of the surface. Every later at() reads that
        // copy, not the live surface.
        auto drawn = draw_popup(*renderer, theme, view);
        ASSERT_TRUE(drawn) << drawn.error().message();
        auto data = renderer->surface.data();
        ASSERT_TRUE(data) << data.error().message();
        pixels = std::move(*data);
    }

    // The marks of the i-th row's text, from the text's left edge on.
    std::vector<test::Mark> row_marks(int i, Rgb row) const {
        // Row text starts 8 pixels inside the row highlight, which begins at x 12.
        const int x0 = 12 + 8;
        // Row i spans y 54 + 30i up to 30 pixels below, e.g. row 2 spans 114..144.
        const int y0 = 54 + i * 30;
        // Packs a colour as 0xRRGGBB, so test::marks compares pixels with the row background as
        // plain integers.
        auto value = [](Rgb p) { return static_cast<std::uint32_t>(p.r << 16 | p.g << 8 | p.b); };
        // Scans a band 560 pixels wide (600 less 20 on each side) and 30 high, with coordinates
        // taken relative to the row's text origin.
        return test::marks(600 - 2 * x0, 30, value(row), [&](std::uint32_t x, std::uint32_t y) {
            return value(at(x0 + static_cast<int>(x), y0 + static_cast<int>(y)));
        });
    }

    // Reads 4 bytes per pixel at stride bytes per row and takes red, green and blue from bits 16,
    // 8 and 0; the top byte is ignored. memcpy reads the word without assuming the byte buffer is
    // aligned for a uint32.
    Rgb at(int x, int y) const {
        std::uint32_t p;
        std::memcpy(&p, pixels.data() + static_cast<std::size_t>(y) * renderer->surface.stride() + x * 4, 4);
        return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
    }

    // Pixels of the row band y0..y1 (exclusive) that are not the colour.
    int differing(int x0, int x1, int y0, int y1, Rgb colour) const {
        // x1 is exclusive as well. A result of 0 proves the rectangle is all that colour, so tests
        // use this both to find drawn text and to prove an area is empty.
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += at(x, y) != colour;
        return n;
    }

    // Makes n text rows named "row 0", "row 1" and so on, with ids from 1. with_source gives each
    // row the source "Source", so the right-hand column has something to draw.
    std::vector<ClipboardItem> rows(std::size_t n, bool with_source) const {
        std::vector<ClipboardItem> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(ClipboardItem{.preview = "row " + std::to_string(i), .content_type = "text",
                                        .source = with_source ? std::optional<std::string>("Source") : std::nullopt,
                                        .id = i + 1, .pinned = false});
        return out;
    }

    // The renderer and the expected colours share this theme, so checks follow the theme's colours
    // rather than fixed values.
    tovik::Theme theme = tovik::Theme::dark();
    // Stays empty until SetUp, because the renderer comes from a factory that can fail.
    std::optional<tovik::Renderer> renderer;
    std::vector<std::uint8_t> pixels;
};

TEST_F(PopupDrawingTest, LayoutWithTheHighlightOnTheThirdRow) {
    std::vector<ClipboardItem> items = rows(10, true);
    // A total of 25 exceeds the 10 rows shown. highlighted = 2 selects the third row.
    draw(PopupView{.query = "", .cursor = 0, .rows = items, .highlighted = 2, .total = 25});

    const Rgb background = rgb(theme.background);
    const Rgb selected = rgb(theme.item_selected_background);
    // The outline: half of its 2-pixel line lies inside the edge.
    EXPECT_EQ(at(0, 210), rgb(theme.border));
    EXPECT_EQ(at(599, 210), rgb(theme.border));
    EXPECT_EQ(at(300, 0), rgb(theme.border));
    EXPECT_EQ(at(300, 419), rgb(theme.border));
    // x 1 is already background, so at this height the outline covers only x 0 on the left and x
    // 599 on the right.
    EXPECT_EQ(at(1, 210), background);
    // The search field spans y 12..42.
    EXPECT_EQ(at(300, 12), rgb(theme.input_background));
    EXPECT_EQ(at(300, 41), rgb(theme.input_background));
    EXPECT_EQ(at(300, 42), background);
    // Rows are 30 pixels from y 54; the third one, y 114..144, is highlighted.
    EXPECT_EQ(at(300, 113), background);
    EXPECT_EQ(at(300, 114), selected);
    EXPECT_EQ(at(300, 143), selected);
    EXPECT_EQ(at(300, 144), background);
    EXPECT_EQ(at(300, 70), background);
    // x 11 is background at a highlighted-row height, so the highlight starts no further left than
    // x 12. The next check finds it at x 16.
    EXPECT_EQ(at(11, 128), background);
    EXPECT_EQ(at(12 + 4, 114 + 15), selected);
    // Every row has text on the left and its source on the right.
    for (int i = 0; i < 10; ++i) {
        int y = 54 + i * 30;
        Rgb row = i == 2 ? selected : background;
        // For each row, x 20..120 must hold text, x 500..580 must hold the source, and x 200..480
        // must stay empty, because "row i" is short and the source sits at the right.
        EXPECT_GT(differing(20, 120, y, y + 30, row), 0) << "row " << i;
        EXPECT_GT(differing(500, 580, y, y + 30, row), 0) << "source of row " << i;
        EXPECT_EQ(differing(200, 480, y, y + 30, row), 0) << "row " << i;
    }
    // The footer lies below the last row.
    EXPECT_EQ(differing(12, 588, 354, 380, background), 0);
    EXPECT_GT(differing(20, 300, 380, 408, background), 0);
}

TEST_F(PopupDrawingTest, TenthRowHighlightSpans324To354) {
    std::vector<ClipboardItem> items = rows(10, false);
    // Index 9 is the tenth row, which spans 54 + 9·30 = 324 up to 354.
    draw(PopupView{.query = "", .cursor = 0, .rows = items, .highlighted = 9, .total = 10});
    EXPECT_EQ(at(300, 323), rgb(theme.background));
    EXPECT_EQ(at(300, 324), rgb(theme.item_selected_background));
    EXPECT_EQ(at(300, 353), rgb(theme.item_selected_background));
    EXPECT_EQ(at(300, 354), rgb(theme.background));
    // No source: nothing on the right.
    EXPECT_EQ(differing(480, 580, 54, 324, rgb(theme.background)), 0);
    EXPECT_EQ(differing(480, 580, 324, 354, rgb(theme.item_selected_background)), 0);
}

TEST_F(PopupDrawingTest, EmptyListShowsFieldLabelCursorAndFooter) {
    draw(PopupView{.query = "", .cursor = 0, .rows = {}, .highlighted = 0, .total = 0});
    // Measures "Search:" in the theme's font, so the expected cursor position follows the label;
    // label->first is used as its width.
    auto label = renderer->measure_text("Search:", [&] {
        tovik::TextStyle s = tovik::TextStyle::make().font_family(theme.font_family);
        s.size = theme.font_size;
        return s;
    }());
    ASSERT_TRUE(label);
    // The label starts at x 20, and the cursor is expected 12 pixels after the label's end.
    const int cursor_x = 12 + 8 + label->first + 12;
    const Rgb cursor = rgb(theme.input_cursor);
    // Together these probes bound the bar: x cursor_x and cursor_x + 1 are cursor-coloured, x + 2
    // is not, and it spans y 18..35 but not y 17 or y 36.
    EXPECT_EQ(at(cursor_x, 18), cursor);
    EXPECT_EQ(at(cursor_x + 1, 35), cursor);
    EXPECT_EQ(at(cursor_x + 2, 27), rgb(theme.input_background));
    EXPECT_EQ(at(cursor_x, 17), rgb(theme.input_background));
    EXPECT_EQ(at(cursor_x, 36), rgb(theme.input_background));
    EXPECT_GT(differing(20, cursor_x - 12, 12, 42, rgb(theme.input_background)), 0) << "no label";
    // With no rows, nothing is drawn from below the field down to the footer.
    EXPECT_EQ(differing(12, 588, 48, 380, rgb(theme.background)), 0);
    EXPECT_GT(differing(20, 300, 380, 408, rgb(theme.background)), 0) << "no footer";
}

TEST_F(PopupDrawingTest, CursorBarFollowsTheTypedText) {
    draw(PopupView{.query = "abc", .cursor = 0, .rows = {}, .highlighted = 0, .total = 0});
    // Keeps the first frame, because the second draw replaces pixels.
    std::vector<std::uint8_t> at_start = pixels;
    // Returns the leftmost x at y 18 where two adjacent pixels have the cursor colour, scanning
    // from x 60, or -1 when there is none.
    auto find_bar = [&] {
        for (int x = 60; x < 580; ++x)
            if (at(x, 18) == rgb(theme.input_cursor) && at(x + 1, 18) == rgb(theme.input_cursor))
                return x;
        return -1;
    };
    int start = find_bar();
    draw(PopupView{.query = "abc", .cursor = 3, .rows = {}, .highlighted = 0, .total = 0});
    int end = find_bar();
    ASSERT_GT(start, 0);
    // Moving the cursor past three typed characters must shift the bar more than 10 pixels to the
    // right and change the image.
    EXPECT_GT(end, start + 10);
    EXPECT_NE(at_start, pixels);
}

struct DirectionCase {
    std::string name;
    std::string preview;
    // The preview's last glyph, drawn alone as a preview.
    std::string last;
    // Lets gtest name a failing case by its name alone.
    friend void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }
};

class RowDirectionTest : public PopupDrawingTest, public testing::WithParamInterface<DirectionCase> {};

// A right-to-left preview reads from the right, so what ends it, its closing
// punctuation or the "..." of its cut, is its leftmost glyph, just after the
// pin mark at the row's left.
TEST_P(RowDirectionTest, PreviewEndsAtItsLeftBesideThePinMark) {
    // Three pinned rows: the preview, its last glyph drawn alone, and a Latin word. Row 1 shows
    // where a preview's first glyph lands and what the last glyph looks like; row 2 shows the pin
    // mark.
    std::vector<ClipboardItem> items{text_item(GetParam().preview, true), text_item(GetParam().last, true),
                                     text_item("latin", true)};
    // highlighted = 3 lies past the three rows, so every row keeps the plain background that
    // row_marks compares against.
    draw(PopupView{.query = "", .cursor = 0, .rows = items, .highlighted = 3, .total = 3});
    const Rgb row = rgb(theme.background);
    std::vector<test::Mark> drawn = row_marks(0, row);
    std::vector<test::Mark> last = row_marks(1, row);
    std::vector<test::Mark> latin = row_marks(2, row);
    ASSERT_GE(drawn.size(), 3u);
    // The lone-glyph row must give exactly two marks: the pin mark and the glyph.
    ASSERT_EQ(last.size(), 2u);
    EXPECT_TRUE(drawn[0] == latin[0]) << "the row does not begin with the pin mark";
    EXPECT_EQ(drawn[1].left, last[1].left) << "the preview does not start where a preview starts";
    EXPECT_TRUE(drawn[1] == last[1]) << "the leftmost glyph of the preview is not its last, \"" << GetParam().last
                                     << "\"";
}

// For HebrewCut the row ends in "...", so its leftmost glyph is expected to match a lone ".".
INSTANTIATE_TEST_SUITE_P(
    Rows, RowDirectionTest,
    testing::Values(DirectionCase{"HebrewExclamation", "שלום עולם!", "!"},
                    DirectionCase{"HebrewQuestion", "מה שלומך?", "?"},
                    DirectionCase{"ArabicExclamation", "مرحبا بالعالم!", "!"},
                    // 103 bytes: cut after the 60th, then "...".
                    DirectionCase{"HebrewCut", "שלום עולם ומלואו, זהו משפט ארוך מאוד שנחתך באמצע הדרך כאן", "."}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace stashel::picker
