#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stashel::support {

// One decoded character of a UTF-8 text: its code point (U+FFFD for an
// invalid sequence) and the number of bytes it took.
struct DecodedChar {
    char32_t code_point;
    std::size_t length;
};

// Decodes the character at text[pos] (pos < text.size()). An invalid
// sequence yields U+FFFD for its maximal invalid subpart.
DecodedChar decode_char(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t c);

// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Full Unicode lower-case mapping (root locale), e.g. "İ" becomes "i̇".
std::string to_lower(std::string_view text);
// The same into a reused buffer (cleared first).
void to_lower_into(std::string_view text, std::string& out);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// General category Cc: U+0000..U+001F and U+007F..U+009F.
constexpr bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

} // namespace stashel::support
