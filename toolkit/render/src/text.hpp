#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <cairo.h>

#include "color.hpp"
#include "handles.hpp"

namespace tovik {

enum class TextAlignment { Left, Center, Right };

// How a text is set. Ellipsizing and wrapping need a max_width.
struct TextStyle {
    std::string family = "sans-serif";
    std::optional<std::int32_t> max_width{};
    // Points.
    double size = 14.0;
    Color color{1.0, 1.0, 1.0, 1.0};
    bool ellipsize = false;
    bool wrap = false;
    TextAlignment alignment = TextAlignment::Left;

    static TextStyle make() { return TextStyle{}; }

    TextStyle font_family(std::string family_name) && {
        family = std::move(family_name);
        return std::move(*this);
    }
};

struct TextRenderer {
    // A pango layout for the context holding the text set in the style.
    static Layout create_layout(cairo_t* cr, std::string_view text, const TextStyle& style);
};

} // namespace tovik
