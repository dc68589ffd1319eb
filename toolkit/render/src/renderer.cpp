/*
 * Draws rectangles, rounded outlines and text onto the renderer's surface. Each drawing method
 * asks the surface for a new cairo context and sets the colour and path on it. It then draws, and
 * the context ends at return, so a context that cannot be made comes back as the method's error
 * and no state passes between calls. Both drawing and measuring build their layout through
 * TextRenderer::create_layout, so a measured size fits what text draws with the same style.
 */
#include "renderer.hpp"

#include <pango/pangocairo.h>

namespace tovik {

namespace {

// The colour components go to cairo unpremultiplied. Cairo premultiplies them when it stores
// pixels.
void set_source(cairo_t* cr, const Color& color) { cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a); }

} // namespace

std::expected<Renderer, RenderError> Renderer::with_theme(std::uint32_t width, std::uint32_t height, Theme theme) {
    // The style copies its fields from the theme before the theme is moved into the renderer.
    // Reordering these steps would copy from a moved-from theme.
    TextStyle style;
    style.family = theme.font_family;
    style.size = theme.font_size;
    style.color = theme.foreground;
    auto surface = Surface::make(width, height);
    if (!surface)
        return std::unexpected(std::move(surface.error()));
    return Renderer{std::move(style), std::move(theme), std::move(*surface)};
}

std::expected<void, RenderError> Renderer::fill_rect(const Rect& rect, const Color& color) const {
    auto cr = context();
    if (!cr)
        return std::unexpected(std::move(cr.error()));
    set_source(cr->get(), color);
    cairo_rectangle(cr->get(), rect.x, rect.y, rect.width, rect.height);
    cairo_fill(cr->get());
    return {};
}

std::expected<void, RenderError> Renderer::fill_rounded_rect(const Rect& rect, const Color& color,
                                                             double radius) const {
    auto cr = context();
    if (!cr)
        return std::unexpected(std::move(cr.error()));
    set_source(cr->get(), color);
    rounded_rect_path(cr->get(), rect, radius);
    cairo_fill(cr->get());
    return {};
}

std::expected<void, RenderError> Renderer::stroke_rounded_rect(const Rect& rect, const Color& color, double radius,
                                                               double line_width) const {
    auto cr = context();
    if (!cr)
        return std::unexpected(std::move(cr.error()));
    set_source(cr->get(), color);
    // The width must be set on this context before the stroke, because a fresh context would
    // otherwise stroke with cairo's default width.
    cairo_set_line_width(cr->get(), line_width);
    rounded_rect_path(cr->get(), rect, radius);
    cairo_stroke(cr->get());
    return {};
}

std::expected<void, RenderError> Renderer::text(std::string_view text, const TextStyle& style, double x,
                                                double y) const {
    auto cr = context();
    if (!cr)
        return std::unexpected(std::move(cr.error()));
    // The layout is made on this context, so it shares the context's target surface and
    // transformation.
    Layout layout = TextRenderer::create_layout(cr->get(), text, style);
    set_source(cr->get(), style.color);
    cairo_move_to(cr->get(), x, y);
    pango_cairo_show_layout(cr->get(), layout.get());
    return {};
}

std::expected<std::pair<std::int32_t, std::int32_t>, RenderError> Renderer::measure_text(
    std::string_view text, const TextStyle& style) const {
    auto cr = context();
    if (!cr)
        return std::unexpected(std::move(cr.error()));
    Layout layout = TextRenderer::create_layout(cr->get(), text, style);
    int width = 0, height = 0;
    // This gives the logical extents, rounded to pixels, as ints. They fit the int32 pair
    // unchanged.
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    return std::pair<std::int32_t, std::int32_t>{width, height};
}

} // namespace tovik
