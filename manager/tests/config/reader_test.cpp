/*
 * Tests read_config, which turns TOML text into either a Config or an error of kind TomlParse. A
 * table of named cases runs through one parameterized test. Each success case carries a function
 * that edits a default Config; the whole result is compared with it, so every field the function
 * leaves alone must keep its default. Each failure case carries the exact positioned parse text,
 * which must be the error's cause and, prefixed with "TOML parse error: ", its message. The
 * hostile tests then feed huge, deeply nested and random inputs and check only the kind and the
 * start or end of the message.
 */
#include "config/reader.hpp"

#include <functional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace stashel::config {
namespace {

using namespace std::string_literals;

// The name doubles as the gtest test name through the generator at INSTANTIATE_TEST_SUITE_P, so it
// must be unique and use only letters, digits and underscores.
struct ReadCase {
    std::string name;
    std::string text;
    // The expected configuration (the defaults changed by this function), or
    // the exact text of the TOML parse error.
    std::variant<std::function<void(Config&)>, std::string> expected;
};

// gtest finds this overload by argument-dependent lookup and prints just the case name in failure
// output, instead of a byte dump of the whole struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// A change that edits nothing, so the expected value is exactly a default-constructed Config.
std::function<void(Config&)> defaults() {
    return [](Config&) {};
}

class ReadConfig : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadConfig, GivesConfigOrExactError) {
    const ReadCase& c = GetParam();
    // The result behaves like an expected value: it tests true on success, and then operator*
    // gives the Config; otherwise error() gives the failure.
    auto result = read_config(c.text);
    // A function in the variant marks a success case; otherwise the variant holds the expected
    // error text.
    if (auto* change = std::get_if<std::function<void(Config&)>>(&c.expected)) {
        // ASSERT stops the test before *result is read on failure, and streams the parse message
        // so the failing input can be seen.
        ASSERT_TRUE(result) << result.error().message();
        Config want;
        (*change)(want);
        // Whole-object equality, so an unexpected change to any field fails the case, not just to
        // the fields the case names.
        EXPECT_EQ(*result, want);
    } else {
        ASSERT_FALSE(result);
        // The expected text covers the position, the quoted source line, the carets and the
        // reason, so any change in how errors are formatted shows up here.
        EXPECT_EQ(result.error().kind(), Error::Kind::TomlParse);
        EXPECT_EQ(result.error().message(), "TOML parse error: " + std::get<std::string>(c.expected));
        // Checked before the dereference on the next line, so a missing cause fails cleanly.
        ASSERT_NE(result.error().cause(), nullptr);
        EXPECT_EQ(result.error().cause()->message, std::get<std::string>(c.expected));
    }
}

// Success cases come first, then type and value errors, duplicate keys, and lexical errors.
// Unknown tables and keys are skipped without their values being checked, and key matching is
// case-sensitive. Columns are 1-based and count characters, not bytes: in ColumnsCountCharacters
// the two-byte é is one column, so the ';' sits at column 15. The gutter widens with the line
// number, as "12 |" shows, and carets cover the offending value but stop at the end of its first
// line.
const std::vector<ReadCase> read_cases = {
    {"Empty", "", defaults()},
    {"OnlyCommentsAndBlankLines", "# nothing here\n\n   \n# still nothing\n", defaults()},
    {"EmptySections", "[history]\n[behavior]\n[filters]\n[daemon]\n", defaults()},
    {"CapitalisedKeysAreUnknown", "[history]\nMax_Entries = 5\n[History]\nmax_entries = 6\n", defaults()},
    {"UnknownRootTableIgnored", "[extra]\nanything = [1, \"two\", {three = 3.0}]\nx = 1979-05-27\n", defaults()},
    {"UnknownSectionKeySkippedUnchecked", "[behavior]\nwatch_everything = \"yes\"\nmin_length = 3\n",
     [](Config& c) { c.behavior.min_length = 3; }},
    {"OnlyPersistFalse", "[history]\npersist = false\n", [](Config& c) { c.history.persist = false; }},
    {"HeaderForm", "[history]\nmax_entries = 50\n", [](Config& c) { c.history.max_entries = 50; }},
    {"InlineTableForm", "history = { max_entries = 50 }\n", [](Config& c) { c.history.max_entries = 50; }},
    {"DottedKeyForm", "history.max_entries = 50\n", [](Config& c) { c.history.max_entries = 50; }},
    {"BehaviorArrayOneElement", "behavior = [false]\n", [](Config& c) { c.behavior.watch_primary = false; }},
    {"BehaviorArrayTwoElements", "behavior = [false, true]\n", [](Config& c) { c.behavior.watch_primary = false; }},
    {"HistoryArrayExtraElementIgnored", "history = [10, false, \"saved.json\", 7]\n",
     [](Config& c) {
         // An array fills the section's fields in order, so 10, false and "saved.json" land in
         // max_entries, persist and persist_path, and the trailing 7 is dropped without error.
         c.history.max_entries = 10;
         c.history.persist = false;
         c.history.persist_path = "saved.json";
     }},
    {"FiltersArrayOfLists", "filters = [[\"^pw:\"], [\"KeePass\", \"term\"]]\n",
     [](Config& c) {
         // The first inner list goes to ignore_patterns and the second to ignore_classes,
         // following the same order as the other positional arrays.
         c.filters.ignore_patterns = {"^pw:"};
         c.filters.ignore_classes = {"KeePass", "term"};
     }},
    {"EveryKeySet",
     "[history]\nmax_entries = 0\npersist = false\npersist_path = \"~/h.json\"\n"
     "[behavior]\nwatch_primary = false\nwatch_clipboard = false\ndeduplicate = false\nignore_empty = false\n"
     "min_length = 0\nmax_length = 9223372036854775807\nmax_image_size = 1\npoll_interval_ms = 0\n"
     "primary_debounce_ms = 0\n"
     "[filters]\nignore_patterns = []\nignore_classes = ['a\\b']\n"
     "[daemon]\nsocket_path = \"\"\nlog_level = \"\"\nlog_file = \"$HOME/log\"\n",
     [](Config& c) {
         // The max_length value in the text is the largest signed 64-bit integer, which is the
         // largest integer TOML allows, so this shows the field accepts the top of that range.
         c.history = {.max_entries = 0, .persist = false, .persist_path = "~/h.json"};
         c.behavior = {.watch_primary = false,
                       .watch_clipboard = false,
                       .deduplicate = false,
                       .ignore_empty = false,
                       .min_length = 0,
                       .max_length = 9223372036854775807u,
                       .max_image_size = 1,
                       .poll_interval_ms = 0,
                       .primary_debounce_ms = 0};
         // ignore_patterns is not set here, so the empty array in the text must equal its default.
         // 'a\b' is a TOML literal string, so the backslash is kept as written.
         c.filters.ignore_classes = {"a\\b"};
         // Empty strings are accepted for socket_path and log_level, and "~" or "$HOME" in paths
         // stay unexpanded.
         c.daemon = {.socket_path = "", .log_level = "", .log_file = "$HOME/log"};
     }},
    {"MaxLengthBelowMinLength", "[behavior]\nmin_length = 10\nmax_length = 5\n",
     [](Config& c) {
         // No check between fields: a maximum below the minimum is stored as given.
         c.behavior.min_length = 10;
         c.behavior.max_length = 5;
     }},
    {"OnlySocketPathKeepsLogLevel", "[daemon]\nsocket_path = \"/run/s.sock\"\n",
     [](Config& c) { c.daemon.socket_path = "/run/s.sock"; }},

    {"HistoryInteger", "history = 5\n",
     "TOML parse error at line 1, column 11\n"
     "  |\n"
     "1 | history = 5\n"
     "  |           ^\n"
     "invalid type: integer `5`, expected struct HistoryConfig\n"},
    {"BehaviorString", "behavior = \"on\"\n",
     "TOML parse error at line 1, column 12\n"
     "  |\n"
     "1 | behavior = \"on\"\n"
     "  |            ^^^^\n"
     "invalid type: string \"on\", expected struct BehaviorConfig\n"},
    {"FiltersBoolean", "filters = true\n",
     "TOML parse error at line 1, column 11\n"
     "  |\n"
     "1 | filters = true\n"
     "  |           ^^^^\n"
     "invalid type: boolean `true`, expected struct FilterConfig\n"},
    {"DaemonFloat", "daemon = 2.0\n",
     "TOML parse error at line 1, column 10\n"
     "  |\n"
     "1 | daemon = 2.0\n"
     "  |          ^^^\n"
     "invalid type: float `2.0`, expected struct DaemonConfig\n"},
    {"MaxEntriesNegative", "[history]\nmax_entries = -1\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | max_entries = -1\n"
     "  |               ^^\n"
     "invalid value: integer `-1`, expected an unsigned integer\n"},
    {"MaxEntriesFloat", "[history]\nmax_entries = 1.5\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | max_entries = 1.5\n"
     "  |               ^^^\n"
     "invalid type: float `1.5`, expected an unsigned integer\n"},
    {"MaxEntriesString", "[history]\nmax_entries = \"500\"\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | max_entries = \"500\"\n"
     "  |               ^^^^^\n"
     "invalid type: string \"500\", expected an unsigned integer\n"},
    {"PersistNotBoolean", "[history]\npersist = 1\n",
     "TOML parse error at line 2, column 11\n"
     "  |\n"
     "2 | persist = 1\n"
     "  |           ^\n"
     "invalid type: integer `1`, expected a boolean\n"},
    {"PathNotString", "[daemon]\nsocket_path = [\"/a\"]\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | socket_path = [\"/a\"]\n"
     "  |               ^^^^^^\n"
     "invalid type: array, expected a path\n"},
    {"LogLevelTable", "[daemon]\nlog_level = { x = 1 }\n",
     "TOML parse error at line 2, column 13\n"
     "  |\n"
     "2 | log_level = { x = 1 }\n"
     "  |             ^^^^^^^^^\n"
     "invalid type: table, expected a string\n"},
    {"PatternListWithInteger", "[filters]\nignore_patterns = [\"a\", 1]\n",
     "TOML parse error at line 2, column 25\n"
     "  |\n"
     "2 | ignore_patterns = [\"a\", 1]\n"
     "  |                         ^\n"
     "invalid type: integer `1`, expected a string\n"},
    {"PatternListNotArray", "[filters]\nignore_classes = \"firefox\"\n",
     "TOML parse error at line 2, column 18\n"
     "  |\n"
     "2 | ignore_classes = \"firefox\"\n"
     "  |                  ^^^^^^^^^\n"
     "invalid type: string \"firefox\", expected an array of strings\n"},
    {"PositionalElementWrongKind", "behavior = [false, 3]\n",
     "TOML parse error at line 1, column 20\n"
     "  |\n"
     "1 | behavior = [false, 3]\n"
     "  |                    ^\n"
     "invalid type: integer `3`, expected a boolean\n"},
    {"ArrayOfHistoryTables", "[[history]]\nmax_entries = 3\n",
     "TOML parse error at line 1, column 1\n"
     "  |\n"
     "1 | [[history]]\n"
     "  | ^^^^^^^^^^^\n"
     "invalid type: table, expected an unsigned integer\n"},
    {"FirstErrorInDocumentOrder", "[daemon]\nlog_level = 1\n[behavior]\nmin_length = -2\n",
     "TOML parse error at line 2, column 13\n"
     "  |\n"
     "2 | log_level = 1\n"
     "  |             ^\n"
     "invalid type: integer `1`, expected a string\n"},
    {"ColumnsCountCharacters", "[daemon]\nlog_file = \"é\"; socket_path = 1\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | log_file = \"é\"; socket_path = 1\n"
     "  |               ^\n"
     "Error while parsing key-value pair: expected a comment or whitespace, saw ';'\n"},
    {"FailureOnLineTwelve", "# a\n# b\n# c\n# d\n# e\n# f\n# g\n# h\n# i\n# j\n[behavior]\n  poll_interval_ms = 2.5\n",
     "TOML parse error at line 12, column 22\n"
     "   |\n"
     "12 |   poll_interval_ms = 2.5\n"
     "   |                      ^^^\n"
     "invalid type: float `2.5`, expected an unsigned integer\n"},
    {"MultiLineValueCaretsStopAtLineEnd", "[daemon]\nlog_level = [1,\n  2]\n",
     "TOML parse error at line 2, column 13\n"
     "  |\n"
     "2 | log_level = [1,\n"
     "  |             ^^^\n"
     "invalid type: array, expected a string\n"},

    {"SecondHistoryHeader", "[history]\nmax_entries = 1\n[history]\npersist = false\n",
     "TOML parse error at line 3, column 2\n"
     "  |\n"
     "3 | [history]\n"
     "  |  ^^^^^^^\n"
     "duplicate key `history` in document root\n"},
    {"KeyTwiceInTable", "[history]\nmax_entries = 1\nmax_entries = 2\n",
     "TOML parse error at line 3, column 1\n"
     "  |\n"
     "3 | max_entries = 2\n"
     "  | ^^^^^^^^^^^\n"
     "duplicate key `max_entries` in table `history`\n"},
    {"KeyTwiceInInlineTable", "history = { persist = true, persist = false }\n",
     "TOML parse error at line 1, column 29\n"
     "  |\n"
     "1 | history = { persist = true, persist = false }\n"
     "  |                             ^^^^^^^\n"
     "duplicate key `persist` in table `history`\n"},
    {"RootKeyTwice", "history = [1]\nhistory = [2]\n",
     "TOML parse error at line 2, column 1\n"
     "  |\n"
     "2 | history = [2]\n"
     "  | ^^^^^^^\n"
     "duplicate key `history` in document root\n"},
    {"DottedKeyTwiceInNestedTable", "[a.b]\n\"c d\".e = 1\n\"c d\" . e = 2\n",
     "TOML parse error at line 3, column 1\n"
     "  |\n"
     "3 | \"c d\" . e = 2\n"
     "  | ^^^^^^^^^\n"
     "duplicate key `e` in table `a.b.c d`\n"},
    {"ArrayHeaderAfterTable", "[filters]\n[[filters]]\n",
     "TOML parse error at line 2, column 3\n"
     "  |\n"
     "2 | [[filters]]\n"
     "  |   ^^^^^^^\n"
     "duplicate key `filters` in document root\n"},
    {"HeaderAfterValue", "daemon = { log_level = \"x\" }\n[daemon]\n",
     "TOML parse error at line 2, column 2\n"
     "  |\n"
     "2 | [daemon]\n"
     "  |  ^^^^^^\n"
     "duplicate key `daemon` in document root\n"},

    {"UnclosedArray", "[history]\nmax_entries = [\n",
     "TOML parse error at line 2, column 17\n"
     "  |\n"
     "2 | max_entries = [\n"
     "  |                 ^\n"
     "Error while parsing array: encountered end-of-file\n"},
    {"NulByte", "[daemon]\nlog_level = \"a\0b\"\n"s,
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | log_level = \"a\0b\"\n"
     "  |               ^\n"
     "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly "
     "prohibited\n"s},
};

// Names each instantiated test after its case, which is why every name in read_cases must be
// distinct.
INSTANTIATE_TEST_SUITE_P(Cases, ReadConfig, ::testing::ValuesIn(read_cases),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace stashel::config

namespace stashel::config {
namespace {

// Builds the large inputs below, such as 100000 copies of ".a". Reserving up front gives one
// allocation instead of repeated regrowth.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Hostile texts end in a positioned TOML parse error, or in the defaults
// when they are valid but say nothing we read; never in a crash.
TEST(ReadConfigHostile, DeepNestingIsReadOrRejected) {
    // A key with 100001 dotted parts under the unknown root key "a" is read and ignored, so
    // nesting through dotted keys is not bound by the value-depth limit below.
    auto dotted = read_config("a" + repeated(".a", 100000) + " = 1\n");
    ASSERT_TRUE(dotted) << dotted.error().message();
    EXPECT_EQ(*dotted, Config{});

    // The deep header lands under the unknown key x in history, which is skipped, so the result is
    // still all defaults.
    auto header = read_config("[history" + repeated(".x", 100000) + "]\n");
    ASSERT_TRUE(header) << header.error().message();
    EXPECT_EQ(*header, Config{});

    // Arrays, inline tables, and arrays that close properly all nest values 100000 deep. Each must
    // fail at the 256-level limit rather than overflow the stack. Only the prefix and suffix are
    // checked because the reported column depends on where the limit is hit.
    for (std::string text : {"a = " + repeated("[", 100000), "a = " + repeated("{b = ", 100000),
                             "history = " + repeated("[", 100000) + repeated("]", 100000)}) {
        auto result = read_config(text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Error::Kind::TomlParse);
        EXPECT_TRUE(result.error().message().starts_with("TOML parse error: TOML parse error at line 1, column "))
            << result.error().message();
        EXPECT_TRUE(result.error().message().ends_with(
            "Error while parsing value: exceeded maximum nested value depth of 256 (TOML_MAX_NESTED_VALUES)\n"));
    }
}

// Dots, brackets and braces in comments and strings open no tables, however
// many there are.
TEST(ReadConfigHostile, ManyNestingCharactersThatOpenNothingAreRead) {
    // Thirty million characters per text test both size handling and that brackets, braces and
    // dots inside comments and strings never count as nesting.
    const std::size_t many = 30'000'000;
    // Each text sets max_entries = 7, either before or after the large part, so checking that
    // value shows parsing continued past the large part. The four texts cover a comment, a basic
    // string, a literal string and a multi-line basic string.
    const std::vector<std::string> texts{
        "# " + std::string(many, '.') + "\n[history]\nmax_entries = 7\n",
        "[history]\nmax_entries = 7\n[filters]\nignore_patterns = [\"" + std::string(many, '[') + "\"]\n",
        "[filters]\nignore_patterns = ['" + std::string(many, '{') + "']\n[history]\nmax_entries = 7\n",
        "[filters]\nignore_patterns = [\"\"\"\n" + std::string(many, '.') + "\n\"\"\"]\n[history]\nmax_entries = 7\n",
    };
    for (const std::string& text : texts) {
        auto config = read_config(text);
        ASSERT_TRUE(config) << config.error().message();
        // Only max_entries is compared, since the filters section in these texts also changes
        // ignore_patterns.
        EXPECT_EQ(config->history.max_entries, 7u);
    }
}

TEST(ReadConfigHostile, GarbageAndBadBytesGivePositionedErrors) {
    std::string garbage;
    // A fixed seed makes the garbage bytes the same on every run, so a failure can be reproduced.
    std::uint32_t state = 12345;
    while (garbage.size() < 100 * 1024) {
        // One linear congruential step in 32-bit unsigned arithmetic, where wrap-around is well
        // defined.
        state = state * 1103515245 + 12345;
        // The cast keeps only bits 16 to 23 of the state as the next byte.
        garbage.push_back(static_cast<char>(state >> 16));
    }
    std::string printable;
    for (char c : garbage)
        printable.push_back(static_cast<char>(' ' + static_cast<unsigned char>(c) % 95));
    // The texts are raw garbage, printable garbage, invalid UTF-8 inside a string and in a bare
    // key, a key with no value before a CRLF, and 20000 repeats of mixed punctuation.
    for (const std::string& text : {garbage, printable, "[history]\nmax_entries = \"\xff\"\n"s,
                                    "\xc3\x28 = 1\n"s, "a = 1\r\nb = \r\n"s, repeated("=[{\"'.", 20000)}) {
        auto result = read_config(text);
        // Every text must fail. With the fixed seed the random inputs are the same on each run, so
        // this expectation is stable.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Error::Kind::TomlParse);
        EXPECT_TRUE(result.error().message().starts_with("TOML parse error: TOML parse error at line "))
            << result.error().message();
    }
}

TEST(ReadConfigHostile, CarriageReturnIsNotPartOfTheShownLine) {
    // CRLF line endings: the reported column stays 15, and the quoted source line must not carry
    // the carriage return.
    auto result = read_config("[history]\r\nmax_entries = true\r\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().cause()->message, "TOML parse error at line 2, column 15\n"
                                               "  |\n"
                                               "2 | max_entries = true\n"
                                               "  |               ^^^^\n"
                                               "invalid type: boolean `true`, expected an unsigned integer\n");
}

} // namespace
} // namespace stashel::config
