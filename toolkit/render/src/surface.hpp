#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "color.hpp"
#include "handles.hpp"
#include "render_error.hpp"

namespace tovik {

// A cairo context on `surface`, or ContextCreationFailed when cairo could not make one.
std::expected<CairoContext, RenderError> context_on(cairo_surface_t* surface);

// An ARGB32 image (premultiplied, native byte order, rows of cairo's stride).
class Surface {
public:
    CairoSurface surface{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Fully transparent.
    static std::expected<Surface, RenderError> make(std::uint32_t width, std::uint32_t height);

    std::expected<CairoContext, RenderError> context() const;
    // Replaces every pixel, alpha included, with the colour.
    std::expected<void, RenderError> clear(const Color& color) const;
    // A copy of the pixel bytes (stride × height) after flushing pending drawing;
    // SurfaceCreationFailed while a context is still alive on the surface.
    std::expected<std::vector<std::uint8_t>, RenderError> data() const;

    int stride() const { return cairo_image_surface_get_stride(surface.get()); }
};

} // namespace tovik
