#pragma once

#include <memory>

#include <cairo.h>
#include <glib-object.h>
#include <pango/pango.h>

namespace tovik {

template <auto release>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        release(p);
    }
};

// Owning handles: each releases its object when it goes away.
using CairoContext = std::unique_ptr<cairo_t, Deleter<cairo_destroy>>;
using CairoSurface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_destroy>>;
using Layout = std::unique_ptr<PangoLayout, Deleter<g_object_unref>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Deleter<pango_font_description_free>>;

} // namespace tovik
