/*
 * Holds every colour, size and spacing a popup is drawn with. Each field defaults to zero, to a
 * Color of all-zero channels, or to an empty font family. Theme::dark() returns a filled-in set.
 */
#pragma once

#include <cstdint>
#include <string>

#include "color.hpp"

namespace tovik {

// Colours, sizes (pixels; font_size in points) and spacings of a popup.
struct Theme {
    // Theme::dark() must name the fields in this order in its designated initialisers.
    std::string font_family{};
    Color background{};
    Color foreground{};
    Color border{};
    double border_radius = 0.0;
    double font_size = 0.0;
    Color secondary_background{};
    Color secondary_foreground{};
    Color input_background{};
    Color input_foreground{};
    Color input_border{};
    Color input_placeholder{};
    Color input_cursor{};
    Color item_background{};
    Color item_foreground{};
    Color item_hover_background{};
    Color item_hover_foreground{};
    Color item_selected_background{};
    Color item_selected_foreground{};
    Color muted_foreground{};
    Color panel_background{};
    Color panel_border{};
    std::uint32_t border_width = 0;
    std::uint32_t margin = 0;
    std::uint32_t padding = 0;
    std::uint32_t small_spacing = 0;
    std::uint32_t spacing = 0;

    static Theme dark();
};

} // namespace tovik
