/*
 * Tests the base64 encode, encode_into and decode functions. The cases cover padded output for
 * each remainder length and random round trips for every length from 0 to 199. A decode table
 * accepts only the canonical padded form. Each rejected input is paired with its exact error
 * message, including the offset of the offending symbol.
 */
#include "support/base64.hpp"

#include <random>

#include <gtest/gtest.h>

namespace stashel::support::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Test, EncodesWithPadding) {
    EXPECT_EQ(encode(bytes_of("")), "");
    EXPECT_EQ(encode(bytes_of("h")), "aA==");
    EXPECT_EQ(encode(bytes_of("he")), "aGU=");
    EXPECT_EQ(encode(bytes_of("hello")), "aGVsbG8=");
    // These three bytes encode to the two alphabet symbols beyond letters and digits, pinning the
    // '+' and '/' alphabet.
    EXPECT_EQ(encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
    std::string out = "x:";
    // encode_into appends after the existing "x:" rather than overwriting the string.
    encode_into(bytes_of("hi"), out);
    EXPECT_EQ(out, "x:aGk=");
}

TEST(Base64Test, RoundTripsEveryLength) {
    // A fixed seed gives the same data on every run, so a failing length can be reproduced.
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 200; ++length) {
        std::vector<std::uint8_t> data(length);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        auto decoded = decode(encode(data));
        ASSERT_TRUE(decoded.has_value()) << length << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, data);
    }
}

struct DecodeCase {
    std::string input;
    std::string result;  // the decoded bytes, or the error message after "error: "
};

// Prints only the input, quoted and escaped, so cases containing newlines stay readable in test
// names.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, CanonicalFormOnly) {
    auto decoded = decode(GetParam().input);
    // Folds success and failure into one string so that a single table column can hold either
    // outcome.
    std::string got = decoded ? std::string(decoded->begin(), decoded->end()) : "error: " + decoded.error().message();
    EXPECT_EQ(got, GetParam().result);
}

// Padding is required, so unpadded input fails as invalid padding. Five plain symbols fail on
// length, but AAAA= fails on its misplaced '=', code 61, at offset 4. An '=' in any place padding
// cannot occupy is reported at that offset, and trailing newlines or spaces count as symbols
// outside the alphabet. A final symbol whose unused low bits are not zero is rejected as an
// invalid last symbol.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    testing::Values(DecodeCase{"", ""}, DecodeCase{"aGVsbG8=", "hello"}, DecodeCase{"aGk=", "hi"},
                    DecodeCase{"aGVsbG8hIQ==", "hello!!"}, DecodeCase{"/w==", "\xFF"},
                    // missing or misplaced padding
                    DecodeCase{"aGVsbG8", "error: Invalid padding"}, DecodeCase{"aGk", "error: Invalid padding"},
                    DecodeCase{"aA", "error: Invalid padding"}, DecodeCase{"aA=", "error: Invalid padding"},
                    DecodeCase{"A", "error: Invalid input length: 1"},
                    DecodeCase{"AAAAA", "error: Invalid input length: 5"},
                    DecodeCase{"A===", "error: Invalid symbol 61, offset 1."},
                    DecodeCase{"=AAA", "error: Invalid symbol 61, offset 0."},
                    DecodeCase{"AA=A", "error: Invalid symbol 61, offset 2."},
                    DecodeCase{"AAAA=", "error: Invalid symbol 61, offset 4."},
                    DecodeCase{"AA==AA==", "error: Invalid symbol 61, offset 2."},
                    DecodeCase{"AA===", "error: Invalid symbol 61, offset 2."},
                    // symbols outside the alphabet
                    DecodeCase{"AAAA*AAA", "error: Invalid symbol 42, offset 4."},
                    DecodeCase{"-_==", "error: Invalid symbol 45, offset 0."},
                    DecodeCase{"aGk=\n", "error: Invalid symbol 10, offset 4."},
                    DecodeCase{"aGVsbG8=\n\n", "error: Invalid symbol 61, offset 7."},
                    DecodeCase{"AAA\n", "error: Invalid symbol 10, offset 3."},
                    DecodeCase{"AAAA AAA", "error: Invalid symbol 32, offset 4."},
                    // non-zero unused bits
                    DecodeCase{"AB==", "error: Invalid last symbol 66, offset 1."},
                    DecodeCase{"/x==", "error: Invalid last symbol 120, offset 1."},
                    DecodeCase{"AAB=", "error: Invalid last symbol 66, offset 2."},
                    DecodeCase{"AAAAaGl=", "error: Invalid last symbol 108, offset 6."}));

} // namespace
} // namespace stashel::support::base64
