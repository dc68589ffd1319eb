/*
 * Draws the picker popup with a renderer and puts the result on its X window. draw_popup lays out
 * a rounded border, then a search box with its label, query and cursor bar, then one row per
 * visible item with its source right-aligned, and last a footer with the row count; row_text
 * builds each row's string. Popup::make creates a dark theme, a renderer sized to the window and a
 * graphics context. render draws the view, then blit_surface copies the renderer's surface into a
 * new surface and sends its bytes to the window. reuse_image_memory tunes the heap once, before
 * any drawing.
 */
#include "ui.hpp"

#include <malloc.h>

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "surface.hpp"

namespace stashel::picker {

namespace {

// Fraction dropped, saturating, not-a-number as 0.
std::int32_t to_i32(double value) {
    // Not-a-number gives 0, and values beyond either end clamp to that end. Others drop their
    // fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::int32_t to_i32(std::uint32_t value) {
    // Values above the largest int32_t clamp to it, so 3,000,000,000 becomes 2,147,483,647 rather
    // than a negative number.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Negative sizes, such as W - 2 * P on a window narrower than twice the padding, become 0.
std::uint32_t to_extent(std::int32_t value) { return value > 0 ? static_cast<std::uint32_t>(value) : 0; }

tovik::TextStyle style(const tovik::Theme& theme, double size, const tovik::Color& color) {
    tovik::TextStyle text_style = tovik::TextStyle::make().font_family(theme.font_family);
    text_style.size = size;
    text_style.color = color;
    return text_style;
}

tovik::TextStyle left_to_right(tovik::TextStyle text_style) {
    text_style.direction = tovik::TextDirection::LeftToRight;
    return text_style;
}

constexpr std::string_view first_strong_isolate = "\u2068";
constexpr std::string_view pop_directional_isolate = "\u2069";

// The longest beginning of at most `limit` bytes that does not split a UTF-8 character.
std::string_view cut_on_boundary(std::string_view text, std::size_t limit) {
    std::size_t end = limit;
    // Steps back while the byte at end is a UTF-8 continuation byte (10xxxxxx). Example: with a
    // three-byte character in bytes 79 to 81 and a limit of 80, end stops at 79, so the cut ends
    // before that character. The byte at limit is read, so the limit must be below text.size(), as
    // row_text ensures.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

// With 16 << 20, blocks below 16 MiB come from the heap rather than a separate mapping; with 64 <<
// 20, free memory at the top of the heap is returned to the kernel only past 64 MiB.
void reuse_image_memory() {
    // Each redraw allocates and frees two images of about a megabyte. By
    // default the heap hands such blocks back to the kernel when they are
    // freed, and the next redraw then faults in every 4 KiB page again, which
    // costs far more than the drawing itself.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

std::string row_text(const ClipboardItem& item) {
    // Unpinned rows get two spaces, so their previews line up with those of pinned rows.
    std::string text = item.pinned ? "* " : "  ";
    if (item.content_type == "image")
        text += "[img] ";
    // The row is set left to right so its marks stay at the left; isolated,
    // the preview takes the direction of its own first letter instead, so a
    // right-to-left preview keeps its closing punctuation and the "..." of
    // its cut at its own end rather than at the row's.
    text += first_strong_isolate;
    // Previews within the limit are kept whole; longer ones are cut on a character boundary and
    // marked with "...".
    if (item.preview.size() <= row_preview_limit) {
        text += item.preview;
    } else {
        text += cut_on_boundary(item.preview, row_preview_limit);
        text += "...";
    }
    text += pop_directional_isolate;
    return text;
}

std::expected<void, tovik::RenderError> draw_popup(const tovik::Renderer& renderer, const tovik::Theme& theme,
                                                   const PopupView& view) {
    // W and H are the surface's size. S is the height of the search box and of every row: the font
    // size plus spacing above and below.
    const std::int32_t W = to_i32(renderer.surface.width);
    const std::int32_t H = to_i32(renderer.surface.height);
    const std::int32_t F = to_i32(theme.font_size);
    const std::int32_t P = to_i32(theme.padding);
    const std::int32_t G = to_i32(theme.spacing);
    const std::int32_t S = F + 2 * G;
    const double R = theme.border_radius;

    const tovik::TextStyle label_style = style(theme, theme.font_size, theme.input_placeholder);
    const tovik::TextStyle query_style = style(theme, theme.font_size, theme.input_foreground);
    // A row's "* " and "[img] " stand at its left end whatever the direction of the preview's script.
    const tovik::TextStyle row_style = left_to_right(style(theme, theme.font_size, theme.item_foreground));
    const tovik::TextStyle selected_style =
        left_to_right(style(theme, theme.font_size, theme.item_selected_foreground));
    const tovik::TextStyle source_style = style(theme, theme.font_size * 0.8, theme.muted_foreground);
    const tovik::TextStyle footer_style = style(theme, theme.font_size * 0.75, theme.muted_foreground);

    // Clearing first keeps the previous frame from showing under this one.
    if (auto r = renderer.clear(); !r)
        return r;
    if (auto r = renderer.stroke_rounded_rect({0, 0, to_extent(W), to_extent(H)}, theme.border, R,
                                              static_cast<double>(theme.border_width));
        !r)
        return r;
    if (auto r = renderer.fill_rounded_rect({P, P, to_extent(W - 2 * P), to_extent(S)}, theme.input_background,
                                            R * 0.5);
        !r)
        return r;

    auto label = renderer.measure_text("Search:", label_style);
    if (!label)
        return std::unexpected(std::move(label.error()));
    auto [label_width, label_height] = *label;
    // Centres the label in the search box: with P 10, S 22 and a label 16 high, text_y is 13.
    const std::int32_t text_y = P + (S - label_height) / 2;
    if (auto r = renderer.text("Search:", label_style, P + G, text_y); !r)
        return r;

    const std::int32_t query_x = P + G + label_width + 12;
    if (auto r = renderer.text(view.query, query_style, query_x, text_y); !r)
        return r;
    // The cursor's x is the width of the query up to the cursor. cursor counts bytes, which match
    // characters because the query holds single-byte characters. The bar is 2 pixels wide and
    // inset 6 pixels from the box's top and bottom.
    auto before_cursor = renderer.measure_text(view.query.substr(0, view.cursor), query_style);
    if (!before_cursor)
        return std::unexpected(std::move(before_cursor.error()));
    if (auto r = renderer.fill_rect({query_x + before_cursor->first, P + 6, 2, to_extent(S - 12)},
                                    theme.input_cursor);
        !r)
        return r;

    for (std::size_t i = 0; i < view.rows.size(); ++i) {
        const ClipboardItem& item = view.rows[i];
        // Rows start P below the search box, which spans P to P + S: with F 14, G 4 and P 10, S is
        // 22 and rows start at 42, 64 and 86.
        const std::int32_t y = F + 2 * (G + P) + static_cast<std::int32_t>(i) * S;
        // view.highlighted is a row of the window, not an index into the whole list.
        const bool highlighted = i == view.highlighted;
        if (highlighted) {
            if (auto r = renderer.fill_rounded_rect({P, y, to_extent(W - 2 * P), to_extent(S)},
                                                    theme.item_selected_background, R * 0.5);
                !r)
                return r;
        }
        const tovik::TextStyle& text_style = highlighted ? selected_style : row_style;
        std::string text = row_text(item);
        auto size = renderer.measure_text(text, text_style);
        if (!size)
            return std::unexpected(std::move(size.error()));
        if (auto r = renderer.text(text, text_style, P + G, y + (S - size->second) / 2); !r)
            return r;
        if (item.source) {
            auto source_size = renderer.measure_text(*item.source, source_style);
            if (!source_size)
                return std::unexpected(std::move(source_size.error()));
            auto [source_width, source_height] = *source_size;
            // The source is right-aligned so that it ends P + G from the window's right edge,
            // matching the row text's left margin.
            if (auto r = renderer.text(*item.source, source_style, W - (source_width + P + G),
                                       y + (S - source_height) / 2);
                !r)
                return r;
        }
    }

    // The count is the rows in view over all filtered rows, for example "10/37".
    std::string footer = fmt::format("{}/{}  Enter: select | Del: delete | Esc: close", view.rows.size(), view.total);
    auto footer_size = renderer.measure_text(footer, footer_style);
    if (!footer_size)
        return std::unexpected(std::move(footer_size.error()));
    // The footer is placed so its bottom lies P above the window's bottom edge.
    return renderer.text(footer, footer_style, P + G, H - (footer_size->second + P));
}

std::expected<Popup, Failure> Popup::make(tovik::Window window) {
    tovik::Theme theme = tovik::Theme::dark();
    auto renderer = tovik::Renderer::with_theme(window.width, window.height, theme);
    if (!renderer)
        return std::unexpected(failure(renderer.error()));
    auto gc = tovik::create_gc(window.conn, window.id);
    if (!gc)
        return std::unexpected(failure(gc.error()));
    // The flush sends the graphics-context creation before the popup is first used.
    if (auto flushed = window.conn.flush(); !flushed)
        return std::unexpected(failure(flushed.error()));
    return Popup{
        .theme = std::move(theme),
        .renderer = std::move(*renderer),
        .window = std::move(window),
        .gc = std::move(*gc),
    };
}

std::expected<void, Failure> Popup::render(const PopupView& view) const {
    if (auto drawn = draw_popup(renderer, theme, view); !drawn)
        return std::unexpected(failure(drawn.error()));
    // The renderer is flushed before its surface is copied.
    renderer.flush();
    return blit_surface();
}

std::expected<void, Failure> Popup::blit_surface() const {
    {
        auto cr = renderer.context();
        if (!cr)
            return std::unexpected(failure(cr.error()));
        // Flushing the target makes pending drawing land in the surface's memory before it is
        // read; the context ends with the block.
        cairo_surface_flush(cairo_get_target(cr->get()));
    }
    // The pixels are copied into a new surface of the same size by painting the renderer's surface
    // onto it at 0,0, and the copy's bytes are what go to the window.
    auto copy = tovik::Surface::make(renderer.surface.width, renderer.surface.height);
    if (!copy)
        return std::unexpected(failure(copy.error()));
    {
        auto cr = copy->context();
        if (!cr)
            return std::unexpected(failure(cr.error()));
        cairo_set_source_surface(cr->get(), renderer.surface.surface.get(), 0, 0);
        cairo_paint(cr->get());
        if (cairo_status_t status = cairo_status(cr->get()); status != CAIRO_STATUS_SUCCESS)
            return std::unexpected(failure(tovik::RenderError::cairo(status)));
    }
    auto bytes = copy->data();
    if (!bytes)
        return std::unexpected(failure(bytes.error()));
    tovik::ImageTarget target{
        .drawable = window.id,
        .gc = gc.get().value,
        .width = static_cast<std::uint16_t>(renderer.surface.width),
        .height = static_cast<std::uint16_t>(renderer.surface.height),
        .x = 0,
        .y = 0,
        .depth = window.depth,
    };
    if (auto sent = tovik::put_image(window.conn, target, *bytes); !sent)
        return std::unexpected(failure(sent.error()));
    // The image is sent at once, so the frame appears without waiting for the next request.
    if (auto flushed = window.conn.flush(); !flushed)
        return std::unexpected(failure(flushed.error()));
    return {};
}

} // namespace stashel::picker
