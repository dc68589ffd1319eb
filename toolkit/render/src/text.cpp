/*
 * Turns a text and a TextStyle into a pango layout bound to a cairo context. It converts the size
 * and maximum width to pango units, and the alignment and direction to pango's own settings.
 */
#include "text.hpp"

#include <cmath>
#include <limits>

#include <pango/pangocairo.h>

namespace tovik {

namespace {

// Pango units, saturated to the signed 32-bit range; not-a-number is 0.
int pango_units(double value) {
    // There are PANGO_SCALE units per point or pixel, so a 14-point size becomes 14336.
    double units = value * PANGO_SCALE;
    if (std::isnan(units))
        return 0;
    // Values beyond the int range clamp to its ends instead of overflowing the cast.
    if (units >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (units <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(units);
}

PangoAlignment pango_alignment(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::Left: return PANGO_ALIGN_LEFT;
    case TextAlignment::Center: return PANGO_ALIGN_CENTER;
    case TextAlignment::Right: return PANGO_ALIGN_RIGHT;
    }
    // This is reached only for a value that is none of the three enumerators.
    return PANGO_ALIGN_LEFT;
}

} // namespace

Layout TextRenderer::create_layout(cairo_t* cr, std::string_view text, const TextStyle& style) {
    Layout layout(pango_cairo_create_layout(cr));
    FontDescription font(pango_font_description_new());
    pango_font_description_set_family(font.get(), style.family.c_str());
    pango_font_description_set_size(font.get(), pango_units(style.size));
    pango_layout_set_font_description(layout.get(), font.get());
    if (style.direction == TextDirection::LeftToRight) {
        // The layout has a context of its own, so its base direction is this text's alone.
        pango_context_set_base_dir(pango_layout_get_context(layout.get()), PANGO_DIRECTION_LTR);
        // Turning off auto direction stops pango from taking the direction from the text's first
        // strong letter.
        pango_layout_set_auto_dir(layout.get(), FALSE);
    }
    // The length is passed explicitly, so the view need not end in a null byte.
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    pango_layout_set_alignment(layout.get(), pango_alignment(style.alignment));
    // Without a width the layout is unbounded, so ellipsizing and wrapping are left unset. A
    // max_width of 100 becomes 102400 units.
    if (style.max_width) {
        pango_layout_set_width(layout.get(), pango_units(*style.max_width));
        if (style.ellipsize)
            pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        if (style.wrap)
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
    }
    return layout;
}

} // namespace tovik
