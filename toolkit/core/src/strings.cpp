/*
 * Turns byte strings into printable or valid text. debug_quote escapes a text for debug output.
 * utf8_lossy copies valid UTF-8 unchanged, using valid_sequence to measure each sequence and to
 * decide how many bytes one replacement character covers.
 */
#include "strings.hpp"

#include <fmt/format.h>

namespace tovik {

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is
// invalid, with *consumed set to the bytes of its maximal invalid prefix.
std::size_t valid_sequence(std::string_view s, std::size_t* consumed) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // s must not be empty; utf8_lossy calls this only while bytes remain.
    unsigned char b0 = byte(0);
    *consumed = 1;
    if (b0 < 0x80)
        return 1;
    std::size_t need;
    // lo and hi bound the second byte only. After 0xe0 it must be at least 0xa0, and after 0xf0 at
    // least 0x90, to rule out overlong forms. After 0xed it must be at most 0x9f to rule out
    // surrogates, and after 0xf4 at most 0x8f to stay at or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        need = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        need = 3;
        if (b0 == 0xe0)
            lo = 0xa0;
        if (b0 == 0xed)
            hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        need = 4;
        if (b0 == 0xf0)
            lo = 0x90;
        if (b0 == 0xf4)
            hi = 0x8f;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= s.size())
            return 0;
        unsigned char b = byte(i);
        unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xbf;
        if (b < min || b > max)
            return 0;
        *consumed = i + 1;
    }
    return need;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t consumed;
        std::size_t n = valid_sequence(bytes, &consumed);
        if (n > 0) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            out += "\xef\xbf\xbd";
            bytes.remove_prefix(consumed);
        }
    }
    return out;
}

} // namespace tovik
