/*
 * Writes values as compact JSON for the line protocol and reduces a received line to its message.
 * append_json_string scans text eight bytes at a time and copies runs of plain bytes with one
 * append. It escapes quotes, backslashes and controls, and puts U+FFFD in place of bytes that do
 * not decode as UTF-8. append_json walks an nlohmann value recursively and sends every string,
 * keys included, through append_json_string. Numbers go through std::to_chars.
 */
#include "ipc/framing.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "support/unicode.hpp"

namespace stashel::ipc {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Bytes that cannot be copied as they are: controls, the two escaped
// characters, and every non-ASCII byte (checked for valid UTF-8).
constexpr bool needs_care(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// Whether any of the eight bytes in `word` needs care (bit tricks on 64-bit
// words, so plain ASCII runs are skipped eight bytes at a time).
constexpr bool any_needs_care(std::uint64_t word) {
    // XOR with a repeated character turns bytes equal to it into zero bytes, which has_zero
    // detects, and below_space flags bytes under 0x20. The test only has to be right about whether
    // any byte qualifies; the per-byte loop then finds which one.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return ((word & highs) | below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) != 0;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: {
        const char escape[] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xf]};
        out.append(escape, sizeof escape);
    }
    }
}

template <class Int>
void append_integer(std::string& out, Int value) {
    // 24 chars hold any 64-bit integer with its sign, which needs at most 20 characters.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_float(std::string& out, double value) {
    // Infinity and NaN have no JSON form.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // Without a format, to_chars writes the shortest text that reads back to the same double. So
    // 2.0 becomes "2" and needs the ".0" added below, while 1e20 comes out as "1e+20" and keeps
    // its exponent.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    // Keep a float recognisable as one when it is read back.
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

} // namespace

std::string_view line_content(std::string_view line) {
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    return support::trim_white_space(line);
}

std::string frame(std::string_view message) {
    std::string line;
    line.reserve(message.size() + 1);
    line += message;
    line += '\n';
    return line;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Marks the start of the run not yet copied. Plain bytes are only skipped and then copied in
    // one append when an escape or the end is reached.
    std::size_t plain_from = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // The word test needs eight whole bytes, so the last few bytes are always checked one at a
        // time.
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            // memcpy reads the word without any alignment requirement.
            std::memcpy(&word, text.data() + i, sizeof word);
            if (!any_needs_care(word)) {
                i += 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (!needs_care(c)) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            support::DecodedChar d = support::decode_char(text, i);
            // decode_char gives U+FFFD for an invalid sequence, so a decoded U+FFFD is genuine
            // only when the bytes are its own encoding EF BF BD.
            bool valid = d.code_point != 0xFFFD || text.substr(i, 3) == "\xEF\xBF\xBD";
            if (valid) {
                i += d.length;
                continue;
            }
            out.append(text, plain_from, i - plain_from);
            out += "\xEF\xBF\xBD";
            // Skips the d.length bytes of the bad sequence, which are replaced as a whole.
            i += d.length;
            plain_from = i;
            continue;
        }
        out.append(text, plain_from, i - plain_from);
        append_escape(out, c);
        ++i;
        plain_from = i;
    }
    out.append(text, plain_from, text.size() - plain_from);
    out += '"';
}

// Every key and string value goes through append_json_string, so the output can hold no raw line
// break. Binary and discarded values are written as null, the same as null itself.
void append_json(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
            if (!first)
                out += ',';
            first = false;
            append_json_string(out, key);
            out += ':';
            append_json(out, member);
        }
        out += '}';
        return;
    }
    case Type::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ',';
            first = false;
            append_json(out, element);
        }
        out += ']';
        return;
    }
    case Type::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
    case Type::number_integer: append_integer(out, value.get<std::int64_t>()); return;
    case Type::number_float: append_float(out, value.get<double>()); return;
    case Type::null:
    case Type::binary:
    case Type::discarded: out += "null"; return;
    }
}

} // namespace stashel::ipc
