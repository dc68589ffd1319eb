/*
 * Checks Color::from_hex against tables of accepted and rejected texts, and checks the debug form
 * of ColorError. Accepted cases give 8-bit channels and alpha as a fraction. Rejected cases give
 * the text the error must carry, which is the input without its leading '#'.
 */
#include "color.hpp"

#include <gtest/gtest.h>

namespace tovik {
namespace {

struct Rgba8 {
    int r, g, b;
    // Alpha is a fraction rather than 0 to 255, so the table can write it as 1.0, 0.0 or 128 /
    // 255.0.
    double a;
};

struct AcceptCase {
    std::string text;
    Rgba8 expected;
};

// Names each parameterised case after its text in test output.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.text; }

class ColorAcceptTest : public testing::TestWithParam<AcceptCase> {};

TEST_P(ColorAcceptTest, ReadsChannels) {
    const AcceptCase& c = GetParam();
    auto color = Color::from_hex(c.text);
    ASSERT_TRUE(color) << c.text << ": " << color.error().debug();
    // Exact comparison holds because from_hex also divides the 8-bit value by 255.0.
    EXPECT_EQ(color->r, c.expected.r / 255.0);
    EXPECT_EQ(color->g, c.expected.g / 255.0);
    EXPECT_EQ(color->b, c.expected.b / 255.0);
    EXPECT_EQ(color->a, c.expected.a);
}

// "+f+f+f" reads as three signed single digits, each 15; "#+f00+fff" mixes them with plain pairs.
INSTANTIATE_TEST_SUITE_P(
    Forms, ColorAcceptTest,
    testing::Values(AcceptCase{"#1e1e2e", {30, 30, 46, 1.0}}, AcceptCase{"1e1e2e", {30, 30, 46, 1.0}},
                    AcceptCase{"##1e1e2e", {30, 30, 46, 1.0}}, AcceptCase{"#abc", {0xaa, 0xbb, 0xcc, 1.0}},
                    AcceptCase{"#ABC", {0xaa, 0xbb, 0xcc, 1.0}}, AcceptCase{"#AaBbCc", {0xaa, 0xbb, 0xcc, 1.0}},
                    AcceptCase{"#ff0000", {255, 0, 0, 1.0}}, AcceptCase{"#ff000080", {255, 0, 0, 128 / 255.0}},
                    AcceptCase{"#00000000", {0, 0, 0, 0.0}}, AcceptCase{"+f+f+f", {15, 15, 15, 1.0}},
                    AcceptCase{"#+f00+fff", {15, 0, 15, 1.0}}, AcceptCase{"#f0f", {255, 0, 255, 1.0}}));

TEST(ColorTest, ShortFormEqualsDoubledDigits) {
    EXPECT_EQ(Color::from_hex("#abc"), Color::from_hex("#aabbcc"));
    EXPECT_EQ(Color::from_hex("#ABCDEF"), Color::from_hex("#abcdef"));
    EXPECT_EQ(Color::from_hex("#ff0000")->a, 1.0);
}

struct RejectCase {
    std::string text;
    std::string carried;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.text; }

class ColorRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(ColorRejectTest, FailsWithDigitText) {
    const RejectCase& c = GetParam();
    auto color = Color::from_hex(c.text);
    ASSERT_FALSE(color) << c.text;
    // The error must be InvalidHex with the expected text, compared through ColorError's defaulted
    // ==.
    EXPECT_EQ(color.error(), ColorError::invalid_hex(c.carried));
}

// Length is checked before digits. "#abcd" has four digits, "#+ff" is three characters whose '+'
// is not a digit, and "# abcdef" keeps its space in the carried text.
INSTANTIATE_TEST_SUITE_P(
    Forms, ColorRejectTest,
    testing::Values(RejectCase{"", ""}, RejectCase{"#", ""}, RejectCase{"###", ""}, RejectCase{"#abcd", "abcd"},
                    RejectCase{"#12345g", "12345g"}, RejectCase{"#ab", "ab"}, RejectCase{"#1234567", "1234567"},
                    RejectCase{"#+ff", "+ff"}, RejectCase{"-fffff", "-fffff"}, RejectCase{"#ff-f00", "ff-f00"},
                    RejectCase{"#++ffff", "++ffff"}, RejectCase{"#f+f+f+", "f+f+f+"}, RejectCase{"# abcdef", " abcdef"},
                    RejectCase{"#abcdef ", "abcdef "}, RejectCase{"a#bc", "a#bc"},
                    // Three bytes of UTF-8, two characters: counted in bytes, never read as digits.
                    RejectCase{"\xc3\xa9" "a", "\xc3\xa9" "a"}, RejectCase{"#\xef\xbc\xa1\xef\xbc\xa1", "\xef\xbc\xa1\xef\xbc\xa1"}));

TEST(ColorErrorTest, DebugFormNamesVariantAndQuotesText) {
    EXPECT_EQ(ColorError::invalid_hex("abcd").debug(), "InvalidHex(\"abcd\")");
    EXPECT_EQ(ColorError::unknown_name("teal").debug(), "UnknownName(\"teal\")");
    EXPECT_EQ(ColorError::invalid_rgb("a\"b").debug(), "InvalidRgb(\"a\\\"b\")");
}

} // namespace
} // namespace tovik
