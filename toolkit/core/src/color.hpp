#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovik {

// Why a colour text could not be read.
class ColorError {
public:
    enum class Kind { InvalidHex, UnknownName, InvalidRgb };

    static ColorError invalid_hex(std::string text) { return {Kind::InvalidHex, std::move(text)}; }
    static ColorError unknown_name(std::string text) { return {Kind::UnknownName, std::move(text)}; }
    static ColorError invalid_rgb(std::string text) { return {Kind::InvalidRgb, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // InvalidHex("abcd")
    std::string debug() const;

    friend bool operator==(const ColorError&, const ColorError&) = default;

private:
    ColorError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// Four channels from 0.0 to 1.0, not premultiplied.
struct Color {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;

    // "#rgb", "#rrggbb" or "#rrggbbaa", with any number of leading '#'
    // (also none). A two-digit channel may carry one leading '+'.
    static std::expected<Color, ColorError> from_hex(std::string_view text);

    friend bool operator==(const Color&, const Color&) = default;
};

} // namespace tovik
