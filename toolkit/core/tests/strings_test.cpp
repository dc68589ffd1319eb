/*
 * Checks debug_quote's escapes and utf8_lossy's replacement of invalid UTF-8 against tables of
 * input and expected text.
 */
#include "strings.hpp"

#include <gtest/gtest.h>

namespace tovik {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

// Test names print the input in its debug form, so control and invalid bytes show as escapes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << debug_quote(c.input); }

class DebugQuoteTest : public testing::TestWithParam<TextCase> {};

// One case per table row; the expected text includes the surrounding quotes.
TEST_P(DebugQuoteTest, Escapes) { EXPECT_EQ(debug_quote(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Texts, DebugQuoteTest,
                         testing::Values(TextCase{"", "\"\""}, TextCase{"WM_STATE", "\"WM_STATE\""},
                                         TextCase{"a\"b\\c", "\"a\\\"b\\\\c\""}, TextCase{"\n\r\t", "\"\\n\\r\\t\""},
                                         TextCase{std::string("\0\x01\x7f", 3), "\"\\0\\u{1}\\u{7f}\""},
                                         TextCase{"h\xc3\xa9", "\"h\xc3\xa9\""}));

class Utf8LossyTest : public testing::TestWithParam<TextCase> {};

TEST_P(Utf8LossyTest, ReplacesEachInvalidSequence) {
    EXPECT_EQ(utf8_lossy(GetParam().input), GetParam().expected);
}

// U+FFFD, the replacement character, as three bytes of UTF-8.
const std::string fffd = "\xef\xbf\xbd";

// Each case counts replacements. "\xed\xa0\x80" gives three: 0xa0 exceeds the 0x9f bound after
// 0xed, so the lead byte and both continuation bytes are each invalid on their own.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8LossyTest,
    testing::Values(TextCase{"HDMI-1", "HDMI-1"}, TextCase{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
                    TextCase{"a\xff" "b", "a" + fffd + "b"}, TextCase{"\xff\xfe", fffd + fffd},
                    // A truncated sequence is one invalid sequence, however long its valid prefix.
                    TextCase{"\xe2\x82" "x", fffd + "x"}, TextCase{"\xf0\x9f\x98", fffd},
                    // Overlong forms and surrogates: the lead byte alone is invalid.
                    TextCase{"\xc0\xaf", fffd + fffd}, TextCase{"\xed\xa0\x80", fffd + fffd + fffd},
                    TextCase{"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd}, TextCase{"\x80", fffd}));

} // namespace
} // namespace tovik
