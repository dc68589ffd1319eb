/*
 * Builds the built-in dark theme from fixed hex colours, which fixed parses with Color::from_hex.
 */
#include "theme.hpp"

#include <cstdio>
#include <cstdlib>

namespace tovik {

namespace {

// A text that fails to parse prints the error's debug form to stderr and aborts. A mistyped
// constant therefore stops the program at its first Theme::dark() call.
Color fixed(const char* hex) {
    auto color = Color::from_hex(hex);
    if (!color) {
        std::fprintf(stderr, "invalid theme colour: %s\n", color.error().debug().c_str());
        std::abort();
    }
    return *color;
}

} // namespace

Theme Theme::dark() {
    Color base = fixed("#1e1e2e");
    Color text = fixed("#cdd6f4");
    Color surface1 = fixed("#45475a");
    Color surface0 = fixed("#313244");
    Color overlay = fixed("#6c7086");
    Color cursor = fixed("#f5e0dc");
    // The designated initialisers must follow Theme's field order. Several fields share one
    // colour: border, secondary_background and item_selected_background all use #45475a.
    // item_background is fully transparent.
    return Theme{
        .font_family = "sans-serif",
        .background = base,
        .foreground = text,
        .border = surface1,
        .border_radius = 8.0,
        .font_size = 14.0,
        .secondary_background = surface1,
        .secondary_foreground = text,
        .input_background = surface0,
        .input_foreground = text,
        .input_border = surface1,
        .input_placeholder = overlay,
        .input_cursor = cursor,
        .item_background = Color{0.0, 0.0, 0.0, 0.0},
        .item_foreground = text,
        .item_hover_background = surface0,
        .item_hover_foreground = text,
        .item_selected_background = surface1,
        .item_selected_foreground = text,
        .muted_foreground = overlay,
        .panel_background = base,
        .panel_border = surface1,
        .border_width = 2,
        .margin = 8,
        .padding = 12,
        .small_spacing = 4,
        .spacing = 8,
    };
}

} // namespace tovik
