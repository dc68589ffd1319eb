#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "color.hpp"
#include "handles.hpp"
#include "render_error.hpp"
#include "shapes.hpp"
#include "surface.hpp"
#include "text.hpp"
#include "theme.hpp"

namespace tovik {

// Drawing on one surface with one theme. Every call makes and drops its own
// context, so no source, operator, line width or path carries over.
class Renderer {
public:
    TextStyle default_style{};
    Theme theme{};
    Surface surface{};

    static std::expected<Renderer, RenderError> with_theme(std::uint32_t width, std::uint32_t height, Theme theme);

    std::expected<CairoContext, RenderError> context() const { return surface.context(); }
    // Fills the surface with the theme's background, replacing what was there.
    std::expected<void, RenderError> clear() const { return surface.clear(theme.background); }
    std::expected<void, RenderError> fill_rect(const Rect& rect, const Color& color) const;
    std::expected<void, RenderError> fill_rounded_rect(const Rect& rect, const Color& color, double radius) const;
    // The line is centred on the outline: half of it lies outside the rectangle.
    std::expected<void, RenderError> stroke_rounded_rect(const Rect& rect, const Color& color, double radius,
                                                         double line_width) const;
    // Draws with the layout's top-left corner at (x, y).
    std::expected<void, RenderError> text(std::string_view text, const TextStyle& style, double x, double y) const;
    // The layout's logical size in whole pixels.
    std::expected<std::pair<std::int32_t, std::int32_t>, RenderError> measure_text(std::string_view text,
                                                                                   const TextStyle& style) const;
    void flush() const { cairo_surface_flush(surface.surface.get()); }
};

} // namespace tovik
