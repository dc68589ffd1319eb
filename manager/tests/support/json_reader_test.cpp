/*
 * Tests the JSON reader: parse faults with their exact messages and line and column positions, the
 * kinds chosen for numbers, the descriptions used in type errors, string unescaping, member order
 * and positions, and conversion to an nlohmann tree. It also covers reading under a Shape, which
 * keeps only named fields, views plain strings in the input, or hands array elements one by one to
 * a callback. A shared helper runs every way of reading on one text, so the fault tests and a
 * randomized test can check that a shape never changes whether a text is accepted or which fault
 * is reported.
 */
#include "support/json_reader.hpp"

#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace stashel::support::json {
namespace {

// One malformed input and the exact text its fault must print, which is the message followed by "
// at line L column C".
struct FaultCase {
    std::string input;
    std::string text;  // the full ReadError::text()
};

// gtest finds this overload by argument-dependent lookup when it names a failing parameter;
// quoting the input keeps control bytes and invalid UTF-8 readable in the output.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

// With whole false and no fields, as the tests below show, a container keeps its kind and
// positions but loses its contents, while strings and numbers are still kept.
constexpr Shape scalar{.whole = false};
// "a" is read with the scalar shape, and "b" and "c" have no shape, which keeps their values
// whole; members with any other key are dropped.
constexpr Shape::Field kept_fields[] = {{"a", &scalar}, {"b", nullptr}, {"c", nullptr}};
constexpr Shape kept_fields_shape{.whole = false, .fields = kept_fields};

// The fault, or "" on success, of every way of reading a text: whole, with
// a partial shape, and element by element with the elements kept or only
// checked. A shape changes what is built, never what is accepted.
std::vector<std::string> fault_of_each_reading(std::string_view text) {
    // Success maps to an empty string, so the results of differently typed calls compare as plain
    // strings.
    auto fault = [](const std::expected<Value, ReadError>& r) { return r ? std::string() : r.error().text(); };
    // "id" and "text" occur in the document fuzzed below, so the partial reading there really
    // keeps some members and skips others.
    static constexpr Shape::Field some_fields[] = {{"a", &scalar}, {"id", &scalar}, {"text", nullptr}};
    static constexpr Shape partial{.whole = false, .fields = some_fields};
    // The last reading refuses the first element, so its fault matching the others shows that the
    // rest of the text is still checked after a refusal.
    return {
        fault(parse(text)),
        fault(parse(text, partial)),
        fault(parse(text, scalar)),
        fault(parse_elements(text, partial, [](Value&) { return true; })),
        fault(parse_elements(text, {}, [](Value&) { return true; })),
        fault(parse_elements(text, partial, [](Value&) { return false; })),
    };
}

class ParseFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(ParseFaultTest, MessageAndPosition) {
    // The plain whole reading must fail with the expected text before the other five readings are
    // compared against it.
    auto result = parse(GetParam().input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), GetParam().text);
    for (const std::string& fault : fault_of_each_reading(GetParam().input))
        EXPECT_EQ(fault, GetParam().text);
}

// 128 nested arrays is the deepest text accepted; one more level fails at column 129, the place of
// the 129th bracket.
const std::string deep_128 = std::string(128, '[') + std::string(128, ']');
const std::string deep_129 = std::string(129, '[') + std::string(129, ']');

INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseFaultTest,
    testing::Values(
        FaultCase{"", "EOF while parsing a value at line 1 column 0"},
        FaultCase{"   ", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"\n\n", "EOF while parsing a value at line 3 column 0"},
        FaultCase{"[", "EOF while parsing a list at line 1 column 1"},
        FaultCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"{", "EOF while parsing an object at line 1 column 1"},
        FaultCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        FaultCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        FaultCase{"x", "expected value at line 1 column 1"},
        FaultCase{"[1,x]", "expected value at line 1 column 4"},
        FaultCase{"nul", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"nulx", "expected ident at line 1 column 4"},
        FaultCase{"tru", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"fals3", "expected ident at line 1 column 5"},
        FaultCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        FaultCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        FaultCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        FaultCase{"{1:2}", "key must be a string at line 1 column 2"},
        FaultCase{"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        FaultCase{"[1,]", "trailing comma at line 1 column 4"},
        FaultCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        FaultCase{"1 2", "trailing characters at line 1 column 3"},
        FaultCase{"{\"command\":\"paste\"}{\"command\":\"paste\"}", "trailing characters at line 1 column 20"},
        FaultCase{"[]\n]", "trailing characters at line 2 column 1"},
        FaultCase{"01", "invalid number at line 1 column 2"},
        FaultCase{"-", "EOF while parsing a value at line 1 column 1"},
        FaultCase{"-x", "invalid number at line 1 column 2"},
        FaultCase{"1.", "EOF while parsing a value at line 1 column 2"},
        FaultCase{"1.x", "invalid number at line 1 column 3"},
        FaultCase{"1e", "EOF while parsing a value at line 1 column 2"},
        FaultCase{"1e+x", "invalid number at line 1 column 4"},
        FaultCase{"1e400", "number out of range at line 1 column 5"},
        FaultCase{"[-2.5e999]", "number out of range at line 1 column 9"},
        FaultCase{"\"\\q\"", "invalid escape at line 1 column 3"},
        FaultCase{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        FaultCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        FaultCase{"\"\\", "EOF while parsing a string at line 1 column 2"},
        FaultCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        FaultCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        FaultCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        FaultCase{"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        FaultCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        FaultCase{"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        FaultCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        FaultCase{"\"ok \xe2\x82\"", "invalid unicode code point at line 1 column 7"},
        FaultCase{"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
        FaultCase{deep_129, "recursion limit exceeded at line 1 column 129"},
        FaultCase{std::string(128, '[') + "{", "recursion limit exceeded at line 1 column 129"},
        FaultCase{"[{\"a\":" + std::string(127, '['), "recursion limit exceeded at line 1 column 133"},
        FaultCase{std::string(100000, '['), "recursion limit exceeded at line 1 column 129"}));

TEST(ParseTest, NestingUpToTheLimitIsRead) {
    EXPECT_TRUE(parse(deep_128).has_value());
    // One bracket, one brace, 125 brackets and an innermost object make exactly 128 levels, mixing
    // both container kinds at the limit.
    EXPECT_TRUE(parse("[{\"a\":" + std::string(125, '[') + "{}" + std::string(125, ']') + "}]").has_value());
}

struct NumberCase {
    std::string input;
    // The kind the number must be read as.
    Value::Kind kind;
    std::string description;  // unexpected_description of the value
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.input; }

class NumberKindTest : public testing::TestWithParam<NumberCase> {};

// The kind decides how the value converts later, and the description is what type errors quote.
TEST_P(NumberKindTest, KindAndDescription) {
    auto value = parse(GetParam().input);
    ASSERT_TRUE(value.has_value()) << value.error().text();
    EXPECT_EQ(value->kind(), GetParam().kind);
    EXPECT_EQ(unexpected_description(*value), GetParam().description);
}

// A number without fraction or exponent is UInt from 0 to 2^64-1 and Int from -1 down to -2^63;
// one step beyond either range becomes Float, and "-0" is Float as well. Floats print in plain
// decimal, with ".0" when integral, from 1e-5 up to below 1e16 and in exponent form outside that:
// 0.00001 stays plain, 0.000001 gives 1e-6, 1e15 is plain, and 1e16 is not. Underflow such as
// 1e-400 reads as 0.0, while overflow is a fault.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberKindTest,
    testing::Values(NumberCase{"0", Value::Kind::UInt, "integer `0`"},
                    NumberCase{"18446744073709551615", Value::Kind::UInt, "integer `18446744073709551615`"},
                    NumberCase{"18446744073709551616", Value::Kind::Float, "floating point `1.8446744073709552e19`"},
                    NumberCase{"-1", Value::Kind::Int, "integer `-1`"},
                    NumberCase{"-9223372036854775808", Value::Kind::Int, "integer `-9223372036854775808`"},
                    NumberCase{"-9223372036854775809", Value::Kind::Float, "floating point `-9.223372036854776e18`"},
                    NumberCase{"-0", Value::Kind::Float, "floating point `-0.0`"},
                    NumberCase{"5.0", Value::Kind::Float, "floating point `5.0`"},
                    NumberCase{"1e2", Value::Kind::Float, "floating point `100.0`"},
                    NumberCase{"0.1", Value::Kind::Float, "floating point `0.1`"},
                    NumberCase{"-12.25", Value::Kind::Float, "floating point `-12.25`"},
                    NumberCase{"0.00001", Value::Kind::Float, "floating point `0.00001`"},
                    NumberCase{"0.000001", Value::Kind::Float, "floating point `1e-6`"},
                    NumberCase{"0.0001", Value::Kind::Float, "floating point `0.0001`"},
                    NumberCase{"15e-8", Value::Kind::Float, "floating point `1.5e-7`"},
                    NumberCase{"1e15", Value::Kind::Float, "floating point `1000000000000000.0`"},
                    NumberCase{"1e16", Value::Kind::Float, "floating point `1e16`"},
                    NumberCase{"1E300", Value::Kind::Float, "floating point `1e300`"},
                    NumberCase{"1e-400", Value::Kind::Float, "floating point `0.0`"},
                    NumberCase{"0.000e999999999999", Value::Kind::Float, "floating point `0.0`"}));

TEST(ParseTest, DescriptionsOfOtherValues) {
    // Strings are described with their escapes written back; arrays and objects only by their
    // kind, never their contents.
    const std::pair<std::string, std::string> cases[] = {
        {"null", "null"},           {"true", "boolean `true`"},       {"false", "boolean `false`"},
        {"\"x\"", "string \"x\""},  {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
        {"[1]", "sequence"},        {"{}", "map"},
    };
    for (const auto& [input, description] : cases) {
        auto value = parse(input);
        ASSERT_TRUE(value.has_value()) << input;
        EXPECT_EQ(unexpected_description(*value), description) << input;
    }
    // invalid_type and invalid_value wrap the same description with a prefix and the expected
    // type.
    auto id = parse("\"5\"");
    EXPECT_EQ(invalid_type(*id, "u64"), "invalid type: string \"5\", expected u64");
    auto negative = parse("-1");
    EXPECT_EQ(invalid_value(*negative, "u64"), "invalid value: integer `-1`, expected u64");
}

TEST(ParseTest, StringsAreUnescaped) {
    // Every JSON escape, a two-byte and a three-byte character, a surrogate pair that becomes one
    // four-byte sequence, and an escaped NUL.
    auto value = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\u20ac\ud83d\ude00\u0000z")");
    ASSERT_TRUE(value.has_value()) << value.error().text();
    // The explicit length 20 is needed because the embedded NUL would otherwise end the string: 9
    // single-byte escapes, then 2 + 3 + 4 bytes, then NUL and z.
    EXPECT_EQ(*value->string(), std::string("a\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0z", 20));

    // An escape deep inside a long run of plain text, with a multi-byte character at the very end;
    // the expected text is 5000 x's with a newline at index 4000.
    std::string long_text(5000, 'x');
    long_text[4000] = '\\';
    long_text.insert(4001, "n");
    long_text += "\xC3\xA9";
    auto long_value = parse("\"" + long_text + "\"");
    ASSERT_TRUE(long_value.has_value());
    std::string expected(5000, 'x');
    expected[4000] = '\n';
    expected += "\xC3\xA9";
    EXPECT_EQ(*long_value->string(), expected);
}

TEST(ParseTest, ObjectsKeepOrderDuplicatesAndPositions) {
    auto value = parse("{\"text\":\"a\"}");
    ASSERT_TRUE(value.has_value());
    // Positions count the characters before a point, so the start is column 0, before the brace,
    // and the end is 12, after the closing brace. In the same way `{"text"` is 7 characters for
    // key_end, the value starts at 8, and it ends at 11.
    EXPECT_EQ(value->start, (Position{1, 0}));
    EXPECT_EQ(value->end, (Position{1, 12}));
    const Object& object = *value->object();
    ASSERT_EQ(object.size(), 1u);
    EXPECT_EQ(object[0].key_end, (Position{1, 7}));
    EXPECT_EQ(object[0].value.start, (Position{1, 8}));
    EXPECT_EQ(object[0].value.end, (Position{1, 11}));

    // Duplicate keys stay as separate members in their text order, and the later "b" does not
    // replace the earlier one.
    auto pretty = parse("[\n  {\n    \"b\": 1,\n    \"a\": [true],\n    \"b\": null\n  }\n]");
    ASSERT_TRUE(pretty.has_value());
    const Value& entry = (*pretty->array())[0];
    EXPECT_EQ(entry.start, (Position{2, 2}));
    EXPECT_EQ(entry.end, (Position{6, 3}));
    const Object& members = *entry.object();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[1].key, "a");
    EXPECT_EQ(members[2].key, "b");
    EXPECT_TRUE(members[2].value.is_null());
    EXPECT_EQ(members[1].key_end, (Position{4, 7}));
    EXPECT_EQ(members[1].value.end, (Position{4, 15}));
    EXPECT_EQ(type_fault_position(members[1].value), (Position{4, 9}));
    EXPECT_EQ(type_fault_position(members[0].value), (Position{3, 10}));
}

TEST(ParseTest, GenericTreeSortsKeysAndKeepsTheLastDuplicate) {
    auto value = parse(R"({"z":1,"a":[-2,1.5,"s",null,false],"m":{"k":1,"k":2}})");
    ASSERT_TRUE(value.has_value());
    // nlohmann's default object sorts keys, and a repeated key keeps its last value, so "k"
    // becomes 2. Unsigned and signed integers keep their distinct kinds.
    nlohmann::json tree = value->to_nlohmann();
    EXPECT_EQ(tree.dump(), R"({"a":[-2,1.5,"s",null,false],"m":{"k":2},"z":1})");
    EXPECT_TRUE(tree["z"].is_number_unsigned());
    EXPECT_TRUE(tree["a"][0].is_number_integer());
}

TEST(ParseTest, FaultDebugForm) {
    auto result = parse("[1,]");
    ASSERT_FALSE(result.has_value());
    // The message is the full fault text, and the debug form repeats the bare message with its
    // line and column.
    FacilityError cause = facility_error(result.error());
    EXPECT_EQ(cause.message, "trailing comma at line 1 column 4");
    EXPECT_EQ(cause.debug, "Error(\"trailing comma\", line: 1, column: 4)");
    EXPECT_EQ(facility_error(ReadError{"missing field `text`", std::nullopt}).debug,
              "Error(\"missing field `text`\", line: 0, column: 0)");
}

// Every prefix and many byte mutations of a valid document give a value or
// a fault, never a crash or a hang.
TEST(ParseTest, SurvivesTruncatedAndMutatedInput) {
    // Covers every kind of value, the largest u64, a surrogate pair, a negative exponent and
    // nested empty containers.
    const std::string document =
        R"([{"id":18446744073709551615,"content":{"type":"text","text":"a\u00e9\ud83d\ude00\n"},)"
        R"("timestamp":-1.5e-3,"pinned":true,"hash":"ab"},[[],{}],"\\",null])";
    ASSERT_TRUE(parse(document).has_value());
    // Only the final bracket closes the document, so every strict prefix, including the empty one,
    // must fail.
    for (std::size_t n = 0; n < document.size(); ++n)
        EXPECT_FALSE(parse(document.substr(0, n)).has_value()) << n;

    // A fixed seed makes the 20000 mutated inputs the same on every run.
    std::mt19937 random(12345);
    // JSON punctuation, digits, keyword letters, a control byte and bytes that are invalid UTF-8,
    // so that mutations reach many different faults.
    const std::string bytes = "[]{}\":,\\-+.eE0123456789 \n\tnulltruefalse\x01\x80\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string mutated = document;
        // Three random positions per round; a position may be hit more than once.
        for (int k = 0; k < 3; ++k)
            mutated[random() % mutated.size()] = bytes[random() % bytes.size()];
        auto result = parse(mutated);
        if (!result.has_value()) {
            // Every fault must carry a message, whatever the mutation broke.
            EXPECT_FALSE(result.error().message.empty());
        }
        // Whether or not the mutated text is accepted, all six readings must agree on it.
        auto faults = fault_of_each_reading(mutated);
        for (const std::string& fault : faults)
            EXPECT_EQ(fault, faults[0]) << mutated;
    }
}

TEST(ShapeTest, PartialObjectsKeepNamedMembersTwiceAndScalarsWhole) {
    // "a" occurs twice and "b" three times, with unnamed "z" and "c"; the "z" object and the
    // nested values show what the shape drops.
    const std::string text = R"({"a": [1, {"x": 2}], "z": {"q": [3]}, "b": "one", "a": 5, "b": "two", "b": "three",)"
                             "\n" R"( "c": {"d": 1}})";
    auto whole = parse(text);
    ASSERT_TRUE(whole.has_value());
    auto partial = parse(text, kept_fields_shape);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->start, whole->start);
    EXPECT_EQ(partial->end, whole->end);

    const Object& all = *whole->object();
    const Object& kept = *partial->object();
    std::vector<std::string> keys;
    for (const Member& member : kept)
        keys.push_back(member.key);
    // Both occurrences of "a" are kept, but only the first two of the three "b" members; "z" is
    // dropped because it is not named in the shape.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a", "b", "c"}));
    // Kept members stand where they stood in the whole tree.
    const std::size_t place[] = {0, 2, 3, 4, 6};
    // Key positions, value positions, kind and the followed flag are all copied from the whole
    // tree rather than recomputed for the smaller object.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const Member& from = all[place[k]];
        EXPECT_EQ(kept[k].key_end, from.key_end) << k;
        EXPECT_EQ(kept[k].value.start, from.value.start) << k;
        EXPECT_EQ(kept[k].value.end, from.value.end) << k;
        EXPECT_EQ(kept[k].value.kind(), from.value.kind()) << k;
        EXPECT_EQ(kept[k].followed, from.followed) << k;
    }
    // The third "b" was dropped but is still followed by a member, and the last member never is;
    // kept[3] keeps the flag of the second "b", which is true.
    EXPECT_TRUE(all[5].followed);
    EXPECT_FALSE(all.back().followed);
    // A scalar shape keeps an array's kind and positions but not its elements.
    EXPECT_EQ(kept[0].value.array(), nullptr);
    EXPECT_EQ(unexpected_description(kept[0].value), "sequence");
    // A field without a shape keeps its value whole.
    EXPECT_EQ(*kept[1].value.string(), "one");
    EXPECT_EQ(*kept[3].value.string(), "two");
    // The second "a" is a number under the scalar shape and is kept as its u64.
    EXPECT_EQ(std::get<std::uint64_t>(kept[2].value.data), 5u);
    EXPECT_EQ(kept[4].value.to_nlohmann(), nlohmann::json::parse(R"({"d": 1})"));

    // A scalar shape on the root keeps only its kind, so the root object has no member list and
    // converts to an empty object.
    auto shallow = parse(text, scalar);
    ASSERT_TRUE(shallow.has_value());
    EXPECT_EQ(shallow->kind(), Value::Kind::Object);
    EXPECT_EQ(shallow->object(), nullptr);
    EXPECT_EQ(shallow->to_nlohmann(), nlohmann::json::object());
}

// One JSON string literal read with a viewing shape.
struct ViewCase {
    std::string name;
    std::string text;       // a JSON string
    std::string expected;   // its value
    bool left_in_the_text;  // no escapes: viewed, not copied
};

class ViewTest : public testing::TestWithParam<ViewCase> {};

// With view set, a string without escapes is not copied: text() points into the input and string()
// stays empty. A string with an escape is built as usual.
TEST_P(ViewTest, PlainStringsStayInTheTextAndEscapedOnesAreBuilt) {
    constexpr Shape viewed{.whole = false, .view = true};
    const ViewCase& c = GetParam();
    auto value = parse(c.text, viewed);
    ASSERT_TRUE(value.has_value()) << value.error().text();
    EXPECT_EQ(value->kind(), Value::Kind::String);
    ASSERT_TRUE(value->text().has_value());
    EXPECT_EQ(*value->text(), c.expected);
    EXPECT_EQ(unexpected_description(*value), "string " + debug_quote(c.expected));
    if (c.left_in_the_text) {
        EXPECT_TRUE(value->string()->empty());
        // The view must lie inside c.text, so the input has to outlive any use of text() on the
        // value.
        EXPECT_GE(value->text()->data(), c.text.data());
        EXPECT_LE(value->text()->data() + value->text()->size(), c.text.data() + c.text.size());
    } else {
        EXPECT_EQ(*value->string(), c.expected);
    }
    // Without the view the same string is built as always.
    auto built = parse(c.text, scalar);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(*built->string(), c.expected);
    // Without view, the view member stays null and only the built string holds the value.
    EXPECT_EQ(built->view.data(), nullptr);
}

// The case names become the test name suffixes.
INSTANTIATE_TEST_SUITE_P(
    Strings, ViewTest,
    testing::ValuesIn(std::vector<ViewCase>{
        {"Plain", R"("QUJD+/==")", "QUJD+/==", true},
        {"Empty", R"("")", "", true},
        {"Unicode", "\"gr\xC3\xBC\xC3\x9F\"", "gr\xC3\xBC\xC3\x9F", true},
        {"EscapeInside", R"("QU\/JD")", "QU/JD", false},
        {"EscapeAtTheEnd", R"("ab\n")", "ab\n", false},
    }),
    [](const auto& info) { return info.param.name; });

// Viewing skips the copy but not validation: invalid UTF-8 and raw control characters give the
// same fault as when the string is built.
TEST(ShapeTest, ViewedStringsAreCheckedLikeBuiltOnes) {
    constexpr Shape viewed{.whole = false, .view = true};
    auto invalid = parse("\"a\xFF\"", viewed);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().text(), parse("\"a\xFF\"", scalar).error().text());
    auto control = parse("\"a\tb\"", viewed);
    ASSERT_FALSE(control.has_value());
    EXPECT_EQ(control.error().text(), parse("\"a\tb\"", scalar).error().text());
}

TEST(ShapeTest, ElementsAreHandedOverOneByOneUntilRefused) {
    // The first element has an extra key "y", and the third is an array, so both show what the
    // shape strips from each element.
    const std::string text = R"([{"a": 1, "y": 2}, "s", [7], {"a": 3}, {"a": 4}])";
    std::vector<std::string> seen;
    auto root = parse_elements(text, kept_fields_shape, [&](Value& element) {
        seen.push_back(element.to_nlohmann().dump());
        // Returns false after the fourth element, so the fifth is never handed over.
        return seen.size() < 4;
    });
    ASSERT_TRUE(root.has_value());
    // Each element is shaped on its own: "y" is dropped, the string is whole, and the array loses
    // its contents under the partial shape.
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":1})", R"("s")", "[]", R"({"a":3})"}));
    EXPECT_EQ(root->kind(), Value::Kind::Array);
    // Elements are handed over, not stored, so the root array has no element list, yet its end is
    // still after the final bracket.
    EXPECT_EQ(root->array(), nullptr);
    EXPECT_EQ(root->end, (Position{1, text.size()}));

    // A root that is no array is read with a scalar shape.
    auto object = parse_elements(R"({"a": [1]})", kept_fields_shape, [](Value&) { return true; });
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->kind(), Value::Kind::Object);
    EXPECT_EQ(object->object(), nullptr);
    auto number = parse_elements(" 12 ", kept_fields_shape, [](Value&) { return true; });
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(std::get<std::uint64_t>(number->data), 12u);
}

} // namespace
} // namespace stashel::support::json
