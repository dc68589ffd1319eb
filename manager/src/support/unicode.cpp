/*
 * UTF-8 helpers built on one strict decoder: decode_char reads one character and reports an
 * invalid sequence as U+FFFD with the length of its maximal invalid subpart. is_valid_utf8,
 * decode_lossy and trim_white_space all walk a text with it. Lower-casing picks the cheapest path
 * that gives ICU's root-locale full mapping: an ASCII loop, a per-character simple mapping when no
 * capital sigma occurs, and otherwise ICU's case map, kept once per thread.
 */
#include "support/unicode.hpp"

#include <cstdint>
#include <cstring>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

namespace stashel::support {

namespace {

// U+FFFD is both the decoder's mark for an invalid sequence and a valid character in its own
// right, so callers tell the two apart by the bytes.
constexpr char32_t replacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool all_ascii(std::string_view text) {
    // A word at a time: the loop is branch-free and vectorises.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::uint64_t high = 0;
    std::size_t i = 0;
    // OR-ing every byte into `high` leaves a top bit set in some byte lane if any byte is 0x80 or
    // above; the mask then tests the top bit of all eight lanes at once.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        high |= word;
    }
    for (; i < n; ++i)
        high |= p[i];
    return (high & 0x8080808080808080ULL) == 0;
}

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

UCaseMap* root_case_map() {
    // One per thread: a UCaseMap is not safe for concurrent use.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
    }();
    return map.get();
}

} // namespace

// Encodes by range; for example U+00E9 gives 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9. The caller
// must pass a valid code point.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Lead bytes 0x80..0xC1 (continuation bytes and overlong two-byte leads) and 0xF5..0xFF fall to
// the last branch and are one invalid byte each.
DecodedChar decode_char(std::string_view text, std::size_t pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    unsigned char b0 = s[pos];
    if (b0 < 0x80)
        return {b0, 1};

    std::size_t need;
    char32_t cp;
    // Narrowing the second byte per lead rejects the rest: E0 needs A0.. (no overlong three-byte
    // form), ED stops at 9F (no D800..DFFF), F0 needs 90.. and F4 stops at 8F (nothing above
    // 10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (b0 == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {replacement, 1};
    }

    // A fault at byte i returns length i, the lead plus its good continuation bytes: for E2 82 41
    // this is {U+FFFD, 2}, and 41 is decoded next as 'A'. A text ending after E2 82 gives the
    // same.
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= n)
            return {replacement, i};
        unsigned char b = s[pos + i];
        bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok)
            return {replacement, i};
        // Six payload bits per byte: E2 82 AC builds 0x2, then 0x82, then 0x2080|0x2C = U+20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Eight ASCII bytes at a time: large texts are mostly ASCII.
        std::uint64_t word;
        if (i + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        DecodedChar d = decode_char(bytes, i);
        // A real U+FFFD is the bytes EF BF BD; any other replacement result marks an invalid
        // sequence.
        if (d.code_point == replacement && bytes.substr(i, 3) != "\xEF\xBF\xBD")
            return false;
        i += d.length;
    }
    return true;
}

// Each invalid subpart becomes the three bytes EF BF BD, so the result can be longer than the
// input.
std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        DecodedChar d = decode_char(bytes, i);
        if (d.code_point == replacement)
            append_utf8(out, replacement);
        else
            out.append(bytes.substr(i, d.length));
        i += d.length;
    }
    return out;
}

void to_lower_into(std::string_view text, std::string& out) {
    out.clear();
    if (all_ascii(text)) {
        out.resize(text.size());
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        auto* dst = reinterpret_cast<unsigned char*>(out.data());
        for (std::size_t i = 0; i < text.size(); ++i) {
            unsigned char c = in[i];
            // As unsigned, c - 'A' is below 26 only for A..Z, and setting 0x20 lowers those; for
            // example 'Q' 0x51 becomes 0x71. Every other byte wraps to a large value and is kept.
            dst[i] = static_cast<unsigned char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
        }
        return;
    }
    if (text.find("\xCE\xA3") == std::string_view::npos) {
        // Without a capital sigma, whose lower form depends on the letters
        // around it, the root locale's full mapping is the simple mapping of
        // each character except U+0130, which lowers to i and a combining dot.
        out.reserve(text.size() + 8);
        for (std::size_t i = 0; i < text.size();) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                out.push_back(static_cast<char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0)));
                ++i;
                continue;
            }
            // Invalid bytes decode to U+FFFD, which lowers to itself, so this path also replaces
            // invalid sequences.
            DecodedChar d = decode_char(text, i);
            if (d.code_point == 0x130)
                out += "i\xCC\x87";
            else
                append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.code_point))));
            i += d.length;
        }
        return;
    }
    // Lower-casing can grow a text (U+0130 takes three bytes lowered), so
    // retry once with the size ICU asks for.
    out.resize(text.size() + text.size() / 2 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                              text.data(), static_cast<int32_t>(text.size()), &status);
        // On overflow ICU reports the length it needs, so the second attempt is sized exactly.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status))
            break;
        out.resize(static_cast<std::size_t>(length));
        return;
    }
    // ICU refused the text (it is not valid UTF-8): lower what is valid.
    std::string valid = decode_lossy(text);
    // The repaired text is valid UTF-8 and decodes to itself, so the recursive call goes at most
    // one level deeper; when repair changed nothing, the text is copied unlowered.
    if (valid != text)
        to_lower_into(valid, out);
    else
        out.assign(text);
}

std::string to_lower(std::string_view text) {
    std::string out;
    to_lower_into(text, out);
    return out;
}

bool is_white_space(char32_t c) {
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        DecodedChar d = decode_char(text, start);
        if (!is_white_space(d.code_point))
            break;
        start += d.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the first byte of the last character.
        std::size_t begin = end - 1;
        // At most three continuation bytes are stepped over, the most a character can have.
        while (begin > start && is_continuation(static_cast<unsigned char>(text[begin])) && end - begin < 4)
            --begin;
        DecodedChar d = decode_char(text, begin);
        // The decoded character must end exactly at `end`; a stray continuation byte fails this
        // and stays. For "a" followed by C2 A0 (U+00A0), begin is 1, the character takes 2 bytes,
        // and the trim leaves "a".
        if (begin + d.length != end || !is_white_space(d.code_point))
            break;
        end = begin;
    }
    return text.substr(start, end - start);
}

} // namespace stashel::support
