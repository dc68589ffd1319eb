/*
 * Encodes bytes as standard padded Base64 and decodes it back, accepting only the canonical
 * encoding. Encoding writes whole quads straight into the string's grown storage and pads the last
 * quad for one or two leftover bytes. Decoding converts every complete quad but the last through a
 * 256-entry table. It then checks the last quad on its own for padding placement, length and
 * zeroed spare bits. Each error carries the offset of the offending symbol.
 */
#include "support/base64.hpp"

#include <array>

#include <fmt/format.h>

#include "support/huge_pages.hpp"

namespace stashel::support::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';
constexpr std::uint8_t invalid = 0xFF;

// Every byte outside the alphabet maps to 0xFF, so one lookup both validates and decodes; valid
// values stay below 64 and keep the top bit clear.
constexpr std::array<std::uint8_t, 256> decode_table = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}();

std::uint8_t symbol_value(char c) { return decode_table[static_cast<unsigned char>(c)]; }

DecodeError invalid_byte(std::size_t offset, char c) {
    return {DecodeError::Kind::InvalidByte, offset, static_cast<std::uint8_t>(c)};
}

} // namespace

void encode_into(std::span<const std::uint8_t> bytes, std::string& out) {
    std::size_t start = out.size();
    // Four symbols per started group of three bytes, after what out already holds: 5 bytes take 8
    // symbols.
    std::size_t size = start + (bytes.size() + 2) / 3 * 4;
    // The size given to the operation can be the grown capacity instead
    // (libstdc++ 12), so the one asked for is used.
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
        char* o = data + start;
        const std::uint8_t* p = bytes.data();
        std::size_t full = bytes.size() / 3 * 3;
        for (std::size_t i = 0; i < full; i += 3, o += 4) {
            std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
            o[0] = alphabet[v >> 18];
            o[1] = alphabet[(v >> 12) & 63];
            o[2] = alphabet[(v >> 6) & 63];
            o[3] = alphabet[v & 63];
        }
        std::size_t rest = bytes.size() - full;
        // One leftover byte 'M' (0x4D) gives v = 0x4D0000, symbols 19 and 16, written as "TQ==";
        // two leftover bytes need only one pad.
        if (rest > 0) {
            std::uint32_t v = std::uint32_t{p[full]} << 16;
            if (rest == 2)
                v |= std::uint32_t{p[full + 1]} << 8;
            o[0] = alphabet[v >> 18];
            o[1] = alphabet[(v >> 12) & 63];
            o[2] = rest == 2 ? alphabet[(v >> 6) & 63] : pad;
            o[3] = pad;
        }
        return size;
    });
}

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    encode_into(bytes, out);
    return out;
}

std::string DecodeError::message() const {
    switch (kind) {
    case Kind::InvalidByte: return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
    case Kind::InvalidLength: return fmt::format("Invalid input length: {}", offset);
    case Kind::InvalidLastSymbol: return fmt::format("Invalid last symbol {}, offset {}.", byte, offset);
    case Kind::InvalidPadding: return "Invalid padding";
    }
    return "Invalid padding";
}

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
    const std::size_t n = text.size();
    const std::size_t rem = n % 4;
    // A stray last byte (a line feed, say) is named before the length.
    if (rem == 1 && text[n - 1] != pad && symbol_value(text[n - 1]) == invalid)
        return std::unexpected(invalid_byte(n - 1, text[n - 1]));

    // Every quad but the last is plain symbols; the last may carry padding.
    std::size_t body = n - rem;
    // With no remainder the last quad is held back for the tail loop, since only it may carry
    // padding; an empty text keeps body 0.
    if (rem == 0)
        body = body >= 4 ? body - 4 : 0;

    std::vector<std::uint8_t> out;
    // Room for every body quad plus three bytes for the tail, trimmed at the end.
    out.reserve(body / 4 * 3 + 3);
    prefer_huge_pages(out.data(), out.capacity());
    out.resize(body / 4 * 3 + 3);
    std::uint8_t* o = out.data();
    for (std::size_t i = 0; i < body; i += 4, o += 3) {
        std::uint8_t a = symbol_value(text[i]), b = symbol_value(text[i + 1]);
        std::uint8_t c = symbol_value(text[i + 2]), d = symbol_value(text[i + 3]);
        // Valid symbols are below 64 and invalid ones are 0xFF, so one test on the OR catches any
        // bad symbol; the scan then reports the first one, which lies in this quad.
        if (((a | b | c | d) & 0x80) != 0) {
            for (std::size_t k = i;; ++k)
                if (symbol_value(text[k]) == invalid)
                    return std::unexpected(invalid_byte(k, text[k]));
        }
        std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
    }

    std::uint8_t morsels[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t padding = 0;
    std::size_t first_padding = 0;
    char last_symbol = 0;
    for (std::size_t k = body; k < n; ++k) {
        char c = text[k];
        if (c == pad) {
            // Padding in the first two places of the last quad would leave less than one byte of
            // data.
            if (k - body < 2)
                return std::unexpected(invalid_byte(k, c));
            if (padding++ == 0)
                first_padding = k;
            continue;
        }
        if (padding > 0)
            return std::unexpected(invalid_byte(first_padding, pad));
        std::uint8_t value = symbol_value(c);
        if (value == invalid)
            return std::unexpected(invalid_byte(k, c));
        last_symbol = c;
        morsels[count++] = value;
    }
    // One trailing symbol carries only six bits: "QUJDR" fails here with offset 5.
    if (n > 0 && count < 2)
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidLength, body + count, 0});
    // Unpadded input fails here: "QQ" has count 2 and no padding.
    if ((padding + count) % 4 != 0)
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidPadding, 0, 0});

    std::size_t tail_bytes = count * 6 / 8;
    std::uint32_t v = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                      (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
    // Bits below the decoded bytes must be zero: in "QB==" the B adds 1 << 20, inside the mask
    // 0x00FFFFFF for one byte, so it fails at offset 1.
    std::uint32_t unused = ~std::uint32_t{0} >> (tail_bytes * 8);
    if ((v & unused) != 0)
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidLastSymbol, body + count - 1,
                                           static_cast<std::uint8_t>(last_symbol)});
    for (std::size_t k = 0; k < tail_bytes; ++k)
        o[k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
    out.resize(static_cast<std::size_t>(o - out.data()) + tail_bytes);
    return out;
}

} // namespace stashel::support::base64
