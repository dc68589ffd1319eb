/*
 * Tests the Unicode helpers: full lowercase mapping, checked against ICU's root-locale mapping for
 * every character in the first two planes, both alone and inside a word; reuse of an output
 * buffer; lossy UTF-8 decoding with one replacement character per invalid sequence; and
 * white-space and control classification with trimming. icu_lower serves as the reference for the
 * mapping.
 */
#include "support/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>

namespace stashel::support {
namespace {

struct LowerCase {
    std::string in;
    std::string out;
};

class ToLowerTest : public testing::TestWithParam<LowerCase> {};

TEST_P(ToLowerTest, FullMapping) { EXPECT_EQ(to_lower(GetParam().in), GetParam().out); }

// Several cases produce a different byte count from their input, including one character that maps
// to two.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToLowerTest,
    testing::Values(LowerCase{"", ""}, LowerCase{"Hello WORLD 123", "hello world 123"},
                    LowerCase{"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                // ÉTÉ -> été
                    LowerCase{"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + combining dot
                    LowerCase{"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας
                    LowerCase{"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // ПРИ -> при
                    LowerCase{"\xEF\xBC\xA1", "\xEF\xBD\x81"}));                         // fullwidth A

// The empty locale name selects ICU's root locale. The output buffer is over-allocated for
// mappings that grow the text and is then cut to the n bytes written.
std::string icu_lower(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", 0, &status);
    std::string out(text.size() * 3 + 16, '\0');
    int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    ucasemap_close(map);
    // The status is checked after closing the map, so a failed open or conversion shows as a test
    // failure rather than a leak.
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(ToLowerTest, AgreesWithTheFullMappingForEveryCharacter) {
    // Each character alone and between letters, so context-free shortcuts
    // must give what the full root-locale mapping gives.
    for (char32_t c = 0x80; c < 0x20000; ++c) {
        // Surrogate code points are skipped because they cannot be encoded as UTF-8 characters.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string alone;
        append_utf8(alone, c);
        // Letters on both sides change context-dependent mappings, so a shortcut that ignores
        // context would disagree with ICU here.
        std::string between = "A" + alone + "b";
        ASSERT_EQ(to_lower(alone), icu_lower(alone)) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(to_lower(between), icu_lower(between)) << std::hex << static_cast<unsigned>(c);
    }
    // Sigma at the start, at the end of a word, before a letter, and between punctuation, each
    // compared with ICU.
    for (std::string s : {"\xCE\xA3", "A\xCE\xA3", "A\xCE\xA3 b", "\xCE\xA3" "A", "x.\xCE\xA3."})
        EXPECT_EQ(to_lower(s), icu_lower(s)) << s;
}

TEST(ToLowerTest, ReusedBufferIsReplaced) {
    // The buffer starts longer than any result, so any leftover bytes would show.
    std::string out = "leftover text that is longer";
    to_lower_into("AB", out);
    EXPECT_EQ(out, "ab");
    to_lower_into("\xC3\x89", out);
    EXPECT_EQ(out, "\xC3\xA9");
}

// The lossy decoder writes the three-byte U+FFFD for each invalid sequence; a truncated sequence
// counts once, but an overlong lead or surrogate bytes count per byte.
TEST(DecodeLossyTest, EachInvalidSequenceBecomesOneReplacement) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(decode_lossy("plain"), "plain");
    EXPECT_EQ(decode_lossy("a\xFF" "b"), "a" + fffd + "b");
    EXPECT_EQ(decode_lossy("\xE2\x82"), fffd);                // truncated sequence: one
    EXPECT_EQ(decode_lossy("\xC0\xAF"), fffd + fffd);         // overlong lead is invalid alone
    EXPECT_EQ(decode_lossy("\xED\xA0\x80"), fffd + fffd + fffd);  // surrogate
    EXPECT_EQ(decode_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    EXPECT_FALSE(is_valid_utf8("a\xFF"));
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD and \xF0\x9F\x98\x80"));
}

TEST(CharacterClassTest, WhiteSpaceAndControls) {
    // Includes the next-line, no-break and ideographic spaces, but excludes the zero-width space,
    // NUL and the soft hyphen.
    for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u2003', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'\u200B', U'\u0000', U'\u00AD'})
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    // Controls are C0, DEL and C1; no-break space and zero-width space are not controls.
    for (char32_t c : {U'\u0000', U'\t', U'\u001F', U'\u007F', U'\u0085', U'\u009F'})
        EXPECT_TRUE(is_control(c));
    for (char32_t c : {U' ', U'\u00A0', U'\u200B'})
        EXPECT_FALSE(is_control(c));
}

TEST(TrimTest, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space("  a b  "), "a b");
    EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic and no-break spaces
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
    EXPECT_EQ(trim_white_space(" \t\n"), "");
    EXPECT_EQ(trim_white_space(""), "");
}

} // namespace
} // namespace stashel::support
