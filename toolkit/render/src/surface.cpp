#include "surface.hpp"

#include <climits>
#include <cstring>

namespace tovik {

std::expected<CairoContext, RenderError> context_on(cairo_surface_t* surface) {
    CairoContext cr(cairo_create(surface));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(RenderError::context_creation_failed());
    return cr;
}

std::expected<Surface, RenderError> Surface::make(std::uint32_t width, std::uint32_t height) {
    auto as_int = [](std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT_MAX)); };
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, as_int(width), as_int(height)));
    if (cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(RenderError::cairo(status));
    return Surface{std::move(surface), width, height};
}

std::expected<CairoContext, RenderError> Surface::context() const { return context_on(surface.get()); }

std::expected<void, RenderError> Surface::clear(const Color& color) const {
    auto cr = context();
    if (!cr)
        return std::unexpected(std::move(cr.error()));
    cairo_set_source_rgba(cr->get(), color.r, color.g, color.b, color.a);
    cairo_set_operator(cr->get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr->get());
    if (cairo_status_t status = cairo_status(cr->get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(RenderError::cairo(status));
    cairo_set_operator(cr->get(), CAIRO_OPERATOR_OVER);
    return {};
}

std::expected<std::vector<std::uint8_t>, RenderError> Surface::data() const {
    cairo_surface_t* s = surface.get();
    cairo_surface_flush(s);
    // A context alive on the surface holds a reference and may still draw.
    if (cairo_surface_get_reference_count(s) != 1 || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(RenderError::surface_creation_failed());
    // cairo keeps the pixels of a finished surface readable but offers no
    // query for it; a context made on one is born in that error.
    if (cairo_status(CairoContext(cairo_create(s)).get()) == CAIRO_STATUS_SURFACE_FINISHED)
        return std::unexpected(RenderError::surface_creation_failed());
    const std::size_t size = static_cast<std::size_t>(cairo_image_surface_get_stride(s)) *
                             static_cast<std::size_t>(cairo_image_surface_get_height(s));
    // cairo gives a surface without pixels no buffer at all.
    if (size == 0)
        return std::vector<std::uint8_t>{};
    const unsigned char* pixels = cairo_image_surface_get_data(s);
    if (!pixels)
        return std::unexpected(RenderError::surface_creation_failed());
    return std::vector<std::uint8_t>(pixels, pixels + size);
}

} // namespace tovik
