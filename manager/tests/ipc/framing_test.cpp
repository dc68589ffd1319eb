/*
 * Checks the framing helpers. line_content trims whitespace, including the Unicode spaces named in
 * its cases, from both ends of a received line while leaving space inside JSON strings. frame adds
 * exactly one line feed. append_json_string writes a quoted JSON string: it escapes quote,
 * backslash and control bytes, keeps DEL, slash and valid UTF-8 as they are, and replaces invalid
 * bytes with the replacement character. append_json writes compact JSON with object keys sorted
 * and fixed number forms.
 */
#include "ipc/framing.hpp"

#include <ostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "error.hpp"

namespace stashel::ipc {
namespace {

struct LineCase {
    std::string line;
    std::string content;
    // gtest prints a failing case through this, so the line appears via debug_quote rather than as
    // raw bytes.
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << debug_quote(c.line); }
};

class LineContentTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineContentTest, TrimsBothEnds) { EXPECT_EQ(line_content(GetParam().line), GetParam().content); }

// Carriage returns and tabs count as whitespace, and an empty or whitespace-only line gives an
// empty result. The last case shows that spaces inside a string value survive because only the
// ends are trimmed.
INSTANTIATE_TEST_SUITE_P(Cases, LineContentTest,
                         testing::Values(LineCase{"{\"command\":\"paste\"}\n", "{\"command\":\"paste\"}"},
                                         LineCase{"  {}\r\n", "{}"},
                                         LineCase{"\t{} \r", "{}"},
                                         LineCase{"{}", "{}"},
                                         LineCase{"\n", ""},
                                         LineCase{"", ""},
                                         LineCase{" \r\n", ""},
                                         // no-break space, ideographic space
                                         LineCase{"\xC2\xA0{}\xE3\x80\x80\n", "{}"},
                                         LineCase{"{\"text\":\" a \"}", "{\"text\":\" a \"}"}));

TEST(FrameTest, AppendsOneLineFeed) {
    EXPECT_EQ(frame("{\"success\":true}"), "{\"success\":true}\n");
    // Even an empty payload gets its line feed.
    EXPECT_EQ(frame(""), "\n");
}

struct EscapeCase {
    std::string name;
    std::string text;
    std::string written;
    friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }
};

class StringEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscapeTest, Writes) {
    std::string out;
    append_json_string(out, GetParam().text);
    EXPECT_EQ(out, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringEscapeTest,
    testing::Values(
        EscapeCase{"Plain", "abc", "\"abc\""},
        EscapeCase{"Empty", "", "\"\""},
        EscapeCase{"QuoteAndBackslash", "say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        EscapeCase{"NamedControls", "a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        EscapeCase{"OtherControlsLowercaseHex", std::string("\x1b[0m\x01\x1f\0", 7), R"("\u001b[0m\u0001\u001f\u0000")"},
        EscapeCase{"DeleteAndSlashAsThey", "\x7f/", "\"\x7f/\""},
        EscapeCase{"NonAsciiAsUtf8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        EscapeCase{"LineSeparatorAsUtf8", "\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
        EscapeCase{"InvalidUtf8Replaced", "a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
        EscapeCase{"ReplacementCharacterKept", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
        // Long plain runs with a byte that needs care at every offset of an 8-byte word.
        EscapeCase{"EscapesBetweenLongRuns", "abcdefgh\"ijklmnop\\qrstuvw\x1fxyzABCDEFG\xC3\xA9HIJKLMNOPQ\xFFRSTUVWXYZ0123",
                   "\"abcdefgh\\\"ijklmnop\\\\qrstuvw\\u001fxyzABCDEFG\xC3\xA9HIJKLMNOPQ\xEF\xBF\xBDRSTUVWXYZ0123\""},
        EscapeCase{"SpaceAndTildeAreNotControls", "        ~~~~~~~~!!!!!!!!", "\"        ~~~~~~~~!!!!!!!!\""}),
    [](const auto& info) { return info.param.name; });

TEST(AppendJsonTest, CompactWithKeysInAscendingOrder) {
    // Keys are sorted at every depth whatever the insertion order; empty containers come out as []
    // and {}, and strings inside arrays are escaped.
    nlohmann::json value = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}, {"list", {1, -2, "x\n"}},
                            {"empty_list", nlohmann::json::array()}, {"empty_map", nlohmann::json::object()}};
    std::string out;
    append_json(out, value);
    EXPECT_EQ(out, R"({"alpha":{"a":null,"b":true},"empty_list":[],"empty_map":{},"list":[1,-2,"x\n"],"zeta":1})");
}

TEST(AppendJsonTest, Numbers) {
    std::string out;
    // The minimum int64 is spelled -9223372036854775807 - 1 because 9223372036854775808 does not
    // fit in int64 before negation.
    append_json(out, nlohmann::json::array({std::uint64_t{18446744073709551615u}, std::int64_t{-9223372036854775807 - 1},
                                            5.0, 0.5, 1e300, std::numeric_limits<double>::infinity()}));
    // Both integer extremes are exact, whole doubles keep ".0" so they stay floating point, and
    // infinity, which JSON cannot hold, becomes null.
    EXPECT_EQ(out, "[18446744073709551615,-9223372036854775808,5.0,0.5,1e+300,null]");
}

} // namespace
} // namespace stashel::ipc
