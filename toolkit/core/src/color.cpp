/*
 * Parses hex colour texts into Color channels from 0.0 to 1.0, and formats a ColorError for
 * debugging. from_hex strips leading '#' characters and picks the short or long form by digit
 * count alone. It reads each channel with hex_digit or hex_pair, and channel divides it by 255.
 */
#include "color.hpp"

#include <optional>

#include "strings.hpp"

namespace tovik {

std::string ColorError::debug() const {
    const char* name = "InvalidHex";
    switch (kind_) {
    case Kind::InvalidHex: name = "InvalidHex"; break;
    case Kind::UnknownName: name = "UnknownName"; break;
    case Kind::InvalidRgb: name = "InvalidRgb"; break;
    }
    return std::string(name) + "(" + debug_quote(text_) + ")";
}

namespace {

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// Two characters as an unsigned 8-bit base-16 number: "+f" is one signed
// digit, so a pair holds either two digits or '+' and one digit.
std::optional<unsigned> hex_pair(std::string_view pair) {
    if (pair[0] == '+')
        return hex_digit(pair[1]);
    auto hi = hex_digit(pair[0]);
    auto lo = hex_digit(pair[1]);
    if (!hi || !lo)
        return std::nullopt;
    return *hi * 16 + *lo;
}

double channel(unsigned value) { return value / 255.0; }

} // namespace

std::expected<Color, ColorError> Color::from_hex(std::string_view text) {
    // find_first_not_of returns npos when the text is all '#', and min turns that into an empty
    // view. Every failure carries this view, so "#abcd" fails with "abcd".
    std::string_view digits = text.substr(std::min(text.find_first_not_of('#'), text.size()));
    auto fail = [&] { return std::unexpected(ColorError::invalid_hex(std::string(digits))); };

    if (digits.size() == 3) {
        unsigned values[3];
        for (std::size_t i = 0; i < 3; ++i) {
            auto d = hex_digit(digits[i]);
            if (!d)
                return fail();
            // Multiplying by 17 doubles the digit: 'c' is 12, and 12 * 17 = 204 = 0xcc.
            values[i] = *d * 17;
        }
        return Color{channel(values[0]), channel(values[1]), channel(values[2]), 1.0};
    }
    if (digits.size() == 6 || digits.size() == 8) {
        // Alpha stays 255 (1.0) for six digits, because the loop fills only digits.size() / 2
        // channels.
        unsigned values[4] = {0, 0, 0, 255};
        for (std::size_t i = 0; i < digits.size() / 2; ++i) {
            auto v = hex_pair(digits.substr(i * 2, 2));
            if (!v)
                return fail();
            values[i] = *v;
        }
        return Color{channel(values[0]), channel(values[1]), channel(values[2]), channel(values[3])};
    }
    return fail();
}

} // namespace tovik
