#pragma once

// Base64 with the standard alphabet ("+", "/") and "=" padding. The decoder
// accepts only the canonical form: padding to a multiple of four characters
// and zero bits in the unused part of the last symbol.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stashel::support::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
// Appends the encoding to out.
void encode_into(std::span<const std::uint8_t> bytes, std::string& out);

struct DecodeError {
    enum class Kind { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
    Kind kind;
    std::size_t offset = 0;  // InvalidByte, InvalidLastSymbol: index of the symbol; InvalidLength: the length
    std::uint8_t byte = 0;   // InvalidByte, InvalidLastSymbol

    // "Invalid symbol 61, offset 6.", "Invalid input length: 5",
    // "Invalid last symbol 66, offset 1.", "Invalid padding".
    std::string message() const;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

} // namespace stashel::support::base64
