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

// The paragraph direction of a text. Auto takes it from the first letter of
// a script with a direction, so a text that begins with a right-to-left
// letter is set right to left as a whole, its leading marks and spaces at
// the right end. LeftToRight sets the text left to right from its start,
// while a right-to-left run inside it keeps its own order.
enum class TextDirection { Auto, LeftToRight };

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
    TextDirection direction = TextDirection::Auto;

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
