#include "ipc/protocol.hpp"

#include <limits>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

namespace stashel::ipc {

// This sits in stashel::ipc rather than the unnamed namespace so argument-dependent lookup finds
// it when gtest prints a Command.
void PrintTo(const Command& command, std::ostream* os) { *os << command.debug(); }

namespace {

using C = Command;

// Compared as exact text, so the order and spelling must match the reader's list of tags.
constexpr std::string_view all_tags =
    "`copy`, `copy_image`, `paste`, `history`, `select`, `delete`, `clear`, `clear_history`, `pin`, `unpin`, "
    "`list_pinned`, `search`, `status`, `reload`, `quit`, `subscribe`";

// Builds the unknown-tag fault. In {"command":"list"} the column is 16, where the tag's last
// letter sits, while an empty tag reports 12, its opening quote.
std::string unknown_variant(std::string_view tag, int column) {
    return "unknown variant `" + std::string(tag) + "`, expected one of " + std::string(all_tags) +
           " at line 1 column " + std::to_string(column);
}

// One line as the daemon receives it, and what it reads as: a command, or
// exactly the fault text (with its position where it has one).
struct ReadCase {
    std::string name;
    std::string line;
    std::optional<Command> command;
    // Used only when command is empty; it holds the full text(), position included.
    std::string fault;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class CommandReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(CommandReadTest, Reads) {
    const ReadCase& c = GetParam();
    auto result = Command::deserialize(c.line);
    if (c.command) {
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(*result, *c.command);
    } else {
        ASSERT_FALSE(result) << result->debug();
        EXPECT_EQ(result.error().text(), c.fault);
    }
}

// Builds a case expected to read as command, with no fault text.
ReadCase reads(std::string name, std::string line, Command command) {
    return {std::move(name), std::move(line), std::move(command), {}};
}

// Builds a case expected to fail with exactly fault.
ReadCase fails(std::string name, std::string line, std::string fault) {
    return {std::move(name), std::move(line), std::nullopt, std::move(fault)};
}

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// A missing limit becomes 50 and a missing keep_pinned false, but an explicit null is a type
// fault, not a default. Faults found inside fields of a known variant carry no position, unlike
// faults about the tag itself.
INSTANTIATE_TEST_SUITE_P(
    Defaults, CommandReadTest,
    testing::Values(reads("HistoryLimit", R"({"command":"history"})", C{C::History{50}}),
                    reads("SearchLimit", R"({"command":"search","query":"x"})", C{C::Search{"x", 50}}),
                    reads("KeepPinned", R"({"command":"clear_history"})", C{C::ClearHistory{false}}),
                    fails("NullIsNoDefault", R"({"command":"history","limit":null})",
                          "invalid type: null, expected u64")),
    [](const auto& info) { return info.param.name; });

// The tag may come before, between or after the fields. Extra keys of any shape are skipped, and
// escapes including a surrogate pair are decoded into UTF-8. With several fields missing, the
// first in declaration order is named.
INSTANTIATE_TEST_SUITE_P(
    ObjectForm, CommandReadTest,
    testing::Values(
        reads("EveryField", R"({"command":"copy_image","data":"AAAA","mime_type":"image/png"})",
              C{C::CopyImage{"AAAA", "image/png"}}),
        reads("TagAfterField", R"({"limit":5,"command":"history"})", C{C::History{5}}),
        reads("TagBetweenFields", R"({"query":"q","command":"search","limit":3})", C{C::Search{"q", 3}}),
        reads("ExtraKeyIgnored", R"({"command":"paste","id":3})", C{C::Paste{}}),
        reads("ExtraKeyOfAnyShapeIgnored", R"({"command":"copy","x":{"y":[1,null,{"z":-2.5}]},"text":"a"})",
              C{C::Copy{"a"}}),
        reads("EscapesInText", R"({"command":"copy","text":"a\nb\u00e9\ud83d\ude00\""})",
              C{C::Copy{"a\nb\xC3\xA9\xF0\x9F\x98\x80\""}}),
        reads("EmptyEvents", R"({"command":"subscribe","events":[]})", C{C::Subscribe{}}),
        reads("AnyEventNames", R"({"command":"subscribe","events":["all","nope"]})",
              C{C::Subscribe{{"all", "nope"}}}),
        reads("LargestId", R"({"command":"select","id":18446744073709551615})", C{C::Select{max_u64}}),
        reads("ZeroId", R"({"command":"pin","id":0})", C{C::Pin{0}}),
        reads("SurroundingWhiteSpace", " \t{ \"command\" : \"quit\" }  ", C{C::Quit{}}),
        fails("MissingField", R"({"command":"copy"})", "missing field `text`"),
        fails("SecondMissingField", R"({"command":"copy_image","data":"AAAA"})", "missing field `mime_type`"),
        fails("FirstMissingFieldNamed", R"({"command":"copy_image"})", "missing field `data`"),
        fails("MissingTag", R"({"text":"a"})", "missing field `command` at line 1 column 12"),
        fails("MissingTagBeforeFieldFaults", R"({"text":5})", "missing field `command` at line 1 column 10"),
        fails("EmptyObject", "{}", "missing field `command` at line 1 column 2"),
        fails("UnknownVariant", R"({"command":"list"})", unknown_variant("list", 16)),
        fails("TagsAreCaseSensitive", R"({"command":"Copy","text":"a"})", unknown_variant("Copy", 16)),
        fails("EmptyTag", R"({"command":""})", unknown_variant("", 12)),
        fails("TagNotAString", R"({"command":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 12"),
        fails("TagNull", R"({"command":null})",
              "invalid type: null, expected variant identifier at line 1 column 15"),
        fails("DuplicateTag", R"({"command":"copy","command":"copy","text":"a"})",
              "duplicate field `command` at line 1 column 27"),
        fails("UnknownTagBeforeDuplicate", R"({"command":"list","command":"copy"})", unknown_variant("list", 16)),
        fails("DuplicateField", R"({"command":"copy","text":"a","text":"b"})", "duplicate field `text`"),
        fails("FirstFaultInOrder", R"({"command":"copy","text":5,"text":"b"})",
              "invalid type: integer `5`, expected a string"),
        fails("DuplicateIgnoredKeyIsFine", R"({"command":"copy","x":1,"x":2})", "missing field `text`")),
    [](const auto& info) { return info.param.name; });

// A negative id is an invalid value, while an integer past 64 bits is read as a floating point
// number and rejected as a type fault. Fields belonging to other alternatives are skipped even
// with wrong types.
INSTANTIATE_TEST_SUITE_P(
    FieldTypes, CommandReadTest,
    testing::Values(
        fails("NegativeId", R"({"command":"select","id":-1})", "invalid value: integer `-1`, expected u64"),
        fails("IdAsString", R"({"command":"select","id":"5"})", "invalid type: string \"5\", expected u64"),
        fails("IdAsFloat", R"({"command":"select","id":5.0})", "invalid type: floating point `5.0`, expected u64"),
        fails("IdBeyond64Bits", R"({"command":"delete","id":18446744073709551616})",
              "invalid type: floating point `1.8446744073709552e19`, expected u64"),
        fails("IdAsBoolean", R"({"command":"unpin","id":true})", "invalid type: boolean `true`, expected u64"),
        fails("LimitAsList", R"({"command":"history","limit":[1]})", "invalid type: sequence, expected u64"),
        fails("TextNull", R"({"command":"copy","text":null})", "invalid type: null, expected a string"),
        fails("QueryAsMap", R"({"command":"search","query":{}})", "invalid type: map, expected a string"),
        fails("EventsAsString", R"({"command":"subscribe","events":"all"})",
              "invalid type: string \"all\", expected a sequence"),
        fails("EventNameNotAString", R"({"command":"subscribe","events":["all",1]})",
              "invalid type: integer `1`, expected a string"),
        fails("KeepPinnedAsString", R"({"command":"clear_history","keep_pinned":"true"})",
              "invalid type: string \"true\", expected a boolean"),
        reads("OtherAlternativesFieldsIgnored", R"({"command":"copy","text":"a","query":1,"data":2,"id":-3})",
              C{C::Copy{"a"}})),
    [](const auto& info) { return info.param.name; });

// In the array form the tag comes first and fields follow by position. Only trailing fields with
// defaults may be left off; a required field left off names the variant and its field count. The
// lengths in "too many" faults count the elements after the tag, so ["copy","a","b"] gives 2
// against 1.
INSTANTIATE_TEST_SUITE_P(
    ArrayForm, CommandReadTest,
    testing::Values(
        reads("HistoryWithLimit", R"(["history",5])", C{C::History{5}}),
        reads("HistoryWithoutLimit", R"(["history"])", C{C::History{50}}),
        reads("SearchDefaultLimit", R"(["search","x"])", C{C::Search{"x", 50}}),
        reads("CopyImage", R"(["copy_image","AAAA","image/gif"])", C{C::CopyImage{"AAAA", "image/gif"}}),
        reads("Unit", R"(["status"])", C{C::Status{}}),
        reads("Subscribe", R"(["subscribe",["entry_pinned"]])", C{C::Subscribe{{"entry_pinned"}}}),
        fails("UnitTakesNoElement", R"(["paste",1])", "invalid length 1, expected 0 elements in sequence"),
        fails("OneFieldTooMany", R"(["copy","a","b"])", "invalid length 2, expected 1 element in sequence"),
        fails("TwoFieldsTooMany", R"(["search","a",1,2])", "invalid length 3, expected 2 elements in sequence"),
        fails("Empty", "[]", "missing field `command` at line 1 column 2"),
        fails("CopyTooFew", R"(["copy"])", "invalid length 0, expected struct variant Command::Copy with 1 element"),
        fails("CopyImageTooFew", R"(["copy_image","AAAA"])",
              "invalid length 1, expected struct variant Command::CopyImage with 2 elements"),
        fails("SelectTooFew", R"(["select"])",
              "invalid length 0, expected struct variant Command::Select with 1 element"),
        fails("SearchTooFew", R"(["search"])",
              "invalid length 0, expected struct variant Command::Search with 2 elements"),
        fails("SubscribeTooFew", R"(["subscribe"])",
              "invalid length 0, expected struct variant Command::Subscribe with 1 element"),
        fails("TypeFaultBeforeLength", R"(["history","5",6])", "invalid type: string \"5\", expected u64"),
        fails("NullNotADefault", R"(["history",null])", "invalid type: null, expected u64"),
        fails("UnknownVariant", R"(["list"])", unknown_variant("list", 6)),
        fails("TagNotAString", R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2")),
    [](const auto& info) { return info.param.name; });

// The empty line fails at column 0. {"command":"paste"} is 19 characters, so the second object
// starts at column 20. The other faults point at the last character read.
INSTANTIATE_TEST_SUITE_P(
    WholeLine, CommandReadTest,
    testing::Values(
        fails("EmptyLine", "", "EOF while parsing a value at line 1 column 0"),
        fails("TwoCommands", R"({"command":"paste"}{"command":"paste"})",
              "trailing characters at line 1 column 20"),
        fails("Number", "42", "invalid type: integer `42`, expected internally tagged enum Command at line 1 column 2"),
        fails("String", R"("copy")",
              "invalid type: string \"copy\", expected internally tagged enum Command at line 1 column 6"),
        fails("Null", "null", "invalid type: null, expected internally tagged enum Command at line 1 column 4"),
        fails("UnclosedObject", R"({"command":"paste")", "EOF while parsing an object at line 1 column 18")),
    [](const auto& info) { return info.param.name; });

// Malformed lines: each fails with one reader message and a position, and
// none may crash or hang the reader.
struct BadLine {
    std::string name;
    std::string line;
    std::string message;
    friend void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }
};

class BadLineTest : public testing::TestWithParam<BadLine> {};

TEST_P(BadLineTest, FailsWithOneMessage) {
    // Unlike CommandReadTest, this checks only the bare message, without the position text, and
    // then separately requires a position to be present.
    auto result = Command::deserialize(GetParam().line);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, GetParam().message);
    EXPECT_TRUE(result.error().position.has_value());
}

// Wraps depth copies of open around depth copies of close; for example, nested(2, "[", "]") gives
// "[[]]".
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i)
        out += open;
    for (std::size_t i = 0; i < depth; ++i)
        out += close;
    return out;
}

// 129 bare arrays exceed the depth limit, while test 586 shows 128 levels pass. A million opening
// brackets with no closes must stop at the limit instead of recursing through the whole input. The
// explicit length 20 keeps the NUL after the 19-character object, which then counts as trailing
// characters. Raw tab and line feed bytes inside strings are rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLineTest,
    testing::Values(
        BadLine{"DeepArrays", nested(129, "[", "]"), "recursion limit exceeded"},
        BadLine{"VeryDeepArrays", std::string(1'000'000, '['), "recursion limit exceeded"},
        BadLine{"DeepObjects", nested(200, "{\"a\":", "}"), "recursion limit exceeded"},
        BadLine{"DeepInsideCommand", R"({"command":"paste","x":)" + nested(200, "[", "]") + "}",
                "recursion limit exceeded"},
        BadLine{"HugeExponent", R"({"command":"select","id":1e999999})", "number out of range"},
        BadLine{"InvalidEscape", R"({"command":"copy","text":"\x"})", "invalid escape"},
        BadLine{"LeadingSurrogateAlone", R"({"command":"copy","text":"\ud800"})", "unexpected end of hex escape"},
        BadLine{"TrailingSurrogateAlone", R"({"command":"copy","text":"\udc00"})",
                "lone leading surrogate in hex escape"},
        BadLine{"SurrogateWithoutPartner", R"({"command":"copy","text":"\ud800\u0041"})",
                "lone leading surrogate in hex escape"},
        BadLine{"ShortHexEscape", R"({"command":"copy","text":"\u12"})", "invalid escape"},
        BadLine{"RawControlCharacter", "{\"command\":\"copy\",\"text\":\"a\tb\"}",
                "control character (\\u0000-\\u001F) found while parsing a string"},
        BadLine{"RawLineFeed", "{\"command\":\"copy\",\"text\":\"a\nb\"}",
                "control character (\\u0000-\\u001F) found while parsing a string"},
        BadLine{"InvalidUtf8InString", "{\"command\":\"copy\",\"text\":\"\xFF\"}", "invalid unicode code point"},
        BadLine{"InvalidUtf8OutsideString", "{\"command\":\"copy\"\xC3}", "expected `,` or `}`"},
        BadLine{"UnclosedString", R"({"command":"copy","text":"abc)", "EOF while parsing a string"},
        BadLine{"TrailingComma", R"({"command":"paste",})", "trailing comma"},
        BadLine{"BareWord", "paste", "expected value"},
        BadLine{"BrokenLiteral", R"({"command":"paste","x":nul})", "expected ident"},
        BadLine{"NulByte", std::string("{\"command\":\"paste\"}\0", 20), "trailing characters"},
        BadLine{"KeyNotAString", R"({command:"paste"})", "key must be a string"}),
    [](const auto& info) { return info.param.name; });

// The outer command object plus 127 arrays makes 128 levels, so the object itself counts toward
// the limit.
TEST(CommandReadTest, NestingOf128LevelsIsRead) {
    auto read = Command::deserialize(R"({"command":"paste","x":)" + nested(127, "[", "]") + "}");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, C{C::Paste{}});
}

// Lines near valid ones, mutated at random: every one either reads as a
// command that is written back and read again as the same command, or fails
// with a message.
TEST(CommandReadTest, MutatedLinesReadOrFailCleanly) {
    // The seeds cover both forms, escapes, the largest id, a tag after fields and nested extra
    // keys, so edits reach many reader paths.
    const std::vector<std::string> seeds{
        R"({"command":"copy","text":"a\nb\u00e9"})",
        R"({"command":"search","query":"x","limit":20})",
        R"({"command":"subscribe","events":["all","entry_pinned"]})",
        R"(["copy_image","AAAA","image/png"])",
        R"({"limit":18446744073709551615,"command":"history","x":[{"y":null}]})",
    };
    // JSON punctuation, digits, the letters of the literals, and a few control and non-ASCII
    // bytes.
    constexpr std::string_view alphabet = "{}[]\",:\\ 0123456789-+.eEtrufalsn\x01\x7f\xc3\xa9\xff\xed\xa0";
    // The fixed seed gives the same lines on every run, so a failure reproduces.
    std::mt19937 rng(7);
    std::size_t read = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string line = seeds[rng() % seeds.size()];
        // Each round applies one to four random inserts, deletes or replacements.
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
            // When the line is empty, only an insert at position 0 takes effect; delete and
            // replace are skipped.
            std::size_t at = line.empty() ? 0 : rng() % line.size();
            char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
            case 0: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            case 1: if (!line.empty()) line.erase(at, 1); break;
            default: if (!line.empty()) line[at] = c; break;
            }
        }
        auto result = Command::deserialize(line);
        if (!result) {
            // A failure must still explain itself with a non-empty message.
            EXPECT_FALSE(result.error().message.empty()) << line;
            continue;
        }
        ++read;
        // A mutated line that reads must serialize into a line that reads back as an equal
        // command.
        auto again = Command::deserialize(result->serialize());
        ASSERT_TRUE(again) << line << " -> " << result->serialize() << ": " << again.error().text();
        EXPECT_EQ(*again, *result) << line;
    }
    // This proves some mutations actually reached the round-trip check.
    EXPECT_GT(read, 0u);
}

struct WriteCase {
    std::string name;
    Command command;
    std::string line;
    std::string debug;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class CommandWriteTest : public testing::TestWithParam<WriteCase> {};

// Checks exact text: tag first, then fields in declaration order.
TEST_P(CommandWriteTest, WritesTagFirstThenFieldsInOrder) {
    EXPECT_EQ(GetParam().command.serialize(), GetParam().line);
}

TEST_P(CommandWriteTest, DebugText) { EXPECT_EQ(GetParam().command.debug(), GetParam().debug); }

TEST_P(CommandWriteTest, ReadsBackTheSame) {
    auto read = Command::deserialize(GetParam().command.serialize());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, GetParam().command);
}

// Default values are still written, as ClearHistoryDefault shows, and non-ASCII text stays
// unescaped.
INSTANTIATE_TEST_SUITE_P(
    Alternatives, CommandWriteTest,
    testing::Values(
        WriteCase{"Copy", C{C::Copy{"hi"}}, R"({"command":"copy","text":"hi"})", R"(Copy { text: "hi" })"},
        WriteCase{"CopyImage", C{C::CopyImage{"iVBO", "image/png"}},
                  R"({"command":"copy_image","data":"iVBO","mime_type":"image/png"})",
                  R"(CopyImage { data: "iVBO", mime_type: "image/png" })"},
        WriteCase{"Paste", C{C::Paste{}}, R"({"command":"paste"})", "Paste"},
        WriteCase{"History", C{C::History{20}}, R"({"command":"history","limit":20})", "History { limit: 20 }"},
        WriteCase{"Select", C{C::Select{7}}, R"({"command":"select","id":7})", "Select { id: 7 }"},
        WriteCase{"Delete", C{C::Delete{max_u64}}, R"({"command":"delete","id":18446744073709551615})",
                  "Delete { id: 18446744073709551615 }"},
        WriteCase{"Clear", C{C::Clear{}}, R"({"command":"clear"})", "Clear"},
        WriteCase{"ClearHistory", C{C::ClearHistory{true}}, R"({"command":"clear_history","keep_pinned":true})",
                  "ClearHistory { keep_pinned: true }"},
        WriteCase{"ClearHistoryDefault", C{C::ClearHistory{}}, R"({"command":"clear_history","keep_pinned":false})",
                  "ClearHistory { keep_pinned: false }"},
        WriteCase{"Pin", C{C::Pin{1}}, R"({"command":"pin","id":1})", "Pin { id: 1 }"},
        WriteCase{"Unpin", C{C::Unpin{2}}, R"({"command":"unpin","id":2})", "Unpin { id: 2 }"},
        WriteCase{"ListPinned", C{C::ListPinned{}}, R"({"command":"list_pinned"})", "ListPinned"},
        WriteCase{"Search", C{C::Search{"abc", 20}}, R"({"command":"search","query":"abc","limit":20})",
                  R"(Search { query: "abc", limit: 20 })"},
        WriteCase{"Status", C{C::Status{}}, R"({"command":"status"})", "Status"},
        WriteCase{"Reload", C{C::Reload{}}, R"({"command":"reload"})", "Reload"},
        WriteCase{"Quit", C{C::Quit{}}, R"({"command":"quit"})", "Quit"},
        WriteCase{"Subscribe", C{C::Subscribe{{"all"}}}, R"({"command":"subscribe","events":["all"]})",
                  R"(Subscribe { events: ["all"] })"},
        WriteCase{"SubscribeSeveral", C{C::Subscribe{{"entry_pinned", "entry_deleted"}}},
                  R"({"command":"subscribe","events":["entry_pinned","entry_deleted"]})",
                  R"(Subscribe { events: ["entry_pinned", "entry_deleted"] })"},
        WriteCase{"LineBreaksStayEscaped", C{C::Copy{"one\ntwo\r\n\t\"q\"\\"}},
                  R"({"command":"copy","text":"one\ntwo\r\n\t\"q\"\\"})",
                  R"(Copy { text: "one\ntwo\r\n\t\"q\"\\" })"},
        WriteCase{"NonAsciiUnescaped", C{C::Search{"\xC3\xA9t\xC3\xA9 \xE2\x9C\x93", 1}},
                  "{\"command\":\"search\",\"query\":\"\xC3\xA9t\xC3\xA9 \xE2\x9C\x93\",\"limit\":1}",
                  "Search { query: \"\xC3\xA9t\xC3\xA9 \xE2\x9C\x93\", limit: 1 }"},
        WriteCase{"EscapeCharacter", C{C::Copy{"\x1b[1m"}}, R"({"command":"copy","text":"\u001b[1m"})",
                  R"(Copy { text: "\u{1b}[1m" })"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandWriteTest, LongTextIsWrittenWholeOnOneLine) {
    std::string text(100'000, 'x');
    text[50'000] = '\n';
    std::string line = Command{C::Copy{text}}.serialize();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The newline becomes the two characters \n, so the line is 100000 + 28 for the wrapper + 1 =
    // 100029 bytes.
    EXPECT_EQ(line.size(), text.size() + std::string_view(R"({"command":"copy","text":""})").size() + 1);
    // The debug wrapper is 17 characters, so the expected size is 100018.
    EXPECT_EQ(Command{C::Copy{text}}.debug().size(), text.size() + std::string_view(R"(Copy { text: "" })").size() + 1);
}

TEST(ResponseWriteTest, Constructors) {
    // ok writes only success, failure adds error with its newline escaped, and an empty list
    // becomes "data":[].
    EXPECT_EQ(Response::ok().serialize(), R"({"success":true})");
    EXPECT_EQ(Response::failure("Clipboard is empty").serialize(), R"({"success":false,"error":"Clipboard is empty"})");
    EXPECT_EQ(Response::failure("Invalid command: missing field `text`\nx").serialize(),
              R"({"success":false,"error":"Invalid command: missing field `text`\nx"})");
    EXPECT_EQ(Response::ok_with_data(std::vector<EntryInfo>{}).serialize(), R"({"success":true,"data":[]})");
}

TEST(ResponseWriteTest, FieldsInOrderWhenAllArePresent) {
    Response response{.success = false, .data = nlohmann::json{{"b", 1}, {"a", 2}}, .error = "e"};
    // Top-level fields come as success, data, error, while keys inside data are sorted, so b and a
    // become a then b.
    EXPECT_EQ(response.serialize(), R"({"success":false,"data":{"a":2,"b":1},"error":"e"})");
}

TEST(ResponseWriteTest, HistoryRecordsComeOutWithSortedKeys) {
    std::vector<EntryInfo> entries{
        {.id = 7, .preview = "abc", .content_type = "text", .size = 3, .timestamp = "2026-12-14T14:11:27+00:00",
         .pinned = true, .source = "Firefox"},
        {.id = 6, .preview = "[Image: image/png, 10 bytes]", .content_type = "image", .size = 10,
         .timestamp = "2026-12-14T14:11:26.500+00:00", .pinned = false, .source = std::nullopt},
    };
    // Record keys come out in alphabetical order, and a source of nullopt is left out entirely
    // rather than written as null.
    EXPECT_EQ(Response::ok_with_data(entries).serialize(),
              R"({"success":true,"data":[)"
              R"({"content_type":"text","id":7,"pinned":true,"preview":"abc","size":3,"source":"Firefox",)"
              R"("timestamp":"2026-12-14T14:11:27+00:00"},)"
              R"({"content_type":"image","id":6,"pinned":false,"preview":"[Image: image/png, 10 bytes]","size":10,)"
              R"("timestamp":"2026-12-14T14:11:26.500+00:00"}]})");
}

TEST(ResponseWriteTest, StatusAndPasteRecords) {
    StatusInfo empty{.history_count = 0, .pinned_count = 0, .owns_clipboard = false, .watching_primary = true,
                     .current_preview = std::nullopt, .current_type = std::nullopt, .uptime_secs = 0};
    // Empty optionals are omitted and the remaining keys are sorted; the same holds for the paste
    // records, which keep only the text or the image fields.
    EXPECT_EQ(Response::ok_with_data(empty).serialize(),
              R"({"success":true,"data":{"history_count":0,"owns_clipboard":false,"pinned_count":0,)"
              R"("uptime_secs":0,"watching_primary":true}})");
    StatusInfo full{.history_count = 3, .pinned_count = 1, .owns_clipboard = true, .watching_primary = false,
                    .current_preview = "hello", .current_type = "text", .uptime_secs = 42};
    EXPECT_EQ(Response::ok_with_data(full).serialize(),
              R"({"success":true,"data":{"current_preview":"hello","current_type":"text","history_count":3,)"
              R"("owns_clipboard":true,"pinned_count":1,"uptime_secs":42,"watching_primary":false}})");

    PasteResponse text{.id = 4, .content_type = "text", .text = "abc", .image_data = std::nullopt,
                       .mime_type = std::nullopt};
    EXPECT_EQ(Response::ok_with_data(text).serialize(),
              R"({"success":true,"data":{"content_type":"text","id":4,"text":"abc"}})");
    PasteResponse image{.id = 5, .content_type = "image", .text = std::nullopt, .image_data = "AAAA",
                        .mime_type = "image/png"};
    EXPECT_EQ(Response::ok_with_data(image).serialize(),
              R"({"success":true,"data":{"content_type":"image","id":5,"image_data":"AAAA","mime_type":"image/png"}})");
}

struct ResponseCase {
    std::string name;
    std::string line;
    std::optional<Response> response;
    std::string fault;
    friend void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }
};

class ResponseReadTest : public testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseReadTest, Reads) {
    const ResponseCase& c = GetParam();
    auto result = Response::deserialize(c.line);
    if (c.response) {
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(*result, *c.response) << result->serialize();
    } else {
        ASSERT_FALSE(result) << result->serialize();
        EXPECT_EQ(result.error().text(), c.fault);
    }
}

// Builds a successful Response with the given data and no error.
Response with_data(nlohmann::json data) { return Response{.success = true, .data = std::move(data), .error = {}}; }

// A null data or error reads as absent, and unknown keys are skipped. The array form is [success,
// data, error] and needs all three elements, unlike the command array form. The 13-character
// {"error":"x"} fails at its end, column 13. An element past the third fails as trailing
// characters. Every response fault carries a position.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseReadTest,
    testing::Values(
        ResponseCase{"Ok", R"({"success":true})", Response::ok(), {}},
        ResponseCase{"Failure", R"({"success":false,"error":"Entry 9 not found"})",
                     Response::failure("Entry 9 not found"), {}},
        ResponseCase{"NullDataIsAbsent", R"({"success":true,"data":null})", Response::ok(), {}},
        ResponseCase{"NullErrorIsAbsent", R"({"error":null,"success":true})", Response::ok(), {}},
        ResponseCase{"AnyData", R"({"data":{"b":[1,"x"],"a":-1.5},"success":true,"extra":7})",
                     with_data(nlohmann::json{{"a", -1.5}, {"b", {1, "x"}}}), {}},
        ResponseCase{"ScalarData", R"({"success":true,"data":false})", with_data(false), {}},
        ResponseCase{"ArrayForm", R"([false,null,"boom"])", Response::failure("boom"), {}},
        ResponseCase{"ArrayFormWithData", R"([true,[1],null])", with_data(nlohmann::json::array({1})), {}},
        ResponseCase{"MissingSuccess", R"({"error":"x"})", std::nullopt, "missing field `success` at line 1 column 13"},
        ResponseCase{"DuplicateSuccess", R"({"success":true,"success":false})", std::nullopt,
                     "duplicate field `success` at line 1 column 25"},
        ResponseCase{"DuplicateData", R"({"success":true,"data":1,"data":2})", std::nullopt,
                     "duplicate field `data` at line 1 column 31"},
        ResponseCase{"SuccessNotABoolean", R"({"success":"yes"})", std::nullopt,
                     "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
        ResponseCase{"ErrorNotAString", R"({"success":false,"error":5})", std::nullopt,
                     "invalid type: integer `5`, expected a string at line 1 column 26"},
        ResponseCase{"Scalar", "5", std::nullopt, "invalid type: integer `5`, expected struct Response at line 1 column 1"},
        ResponseCase{"ArrayTooShort", "[true]", std::nullopt,
                     "invalid length 1, expected struct Response with 3 elements at line 1 column 6"},
        ResponseCase{"ArrayOptionalsStillPositional", "[true,null]", std::nullopt,
                     "invalid length 2, expected struct Response with 3 elements at line 1 column 11"},
        ResponseCase{"ArrayTooLong", "[true,null,null,1]", std::nullopt, "trailing characters at line 1 column 15"},
        ResponseCase{"EmptyLine", "", std::nullopt, "EOF while parsing a value at line 1 column 0"}),
    [](const auto& info) { return info.param.name; });

TEST(ResponseReadTest, HistoryReplyReadsBackIntoItsRecords) {
    std::vector<EntryInfo> entries{
        {.id = 1, .preview = "a\nb", .content_type = "text", .size = 3, .timestamp = "2026-12-14T14:11:27+00:00",
         .pinned = false, .source = "term"},
        {.id = 2, .preview = "\xE2\x82\xAC", .content_type = "text", .size = 3,
         .timestamp = "2026-12-14T14:11:27.123456789+00:00", .pinned = true, .source = std::nullopt},
    };
    auto reply = Response::deserialize(Response::ok_with_data(entries).serialize());
    ASSERT_TRUE(reply) << reply.error().text();
    ASSERT_TRUE(reply->data);
    // Reading the data back into records must give entries equal to the originals, including the
    // escaped newline, non-ASCII text, the absent source and a fractional-second timestamp string.
    auto read = EntryInfo::deserialize_list(*reply->data);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, entries);
}

} // namespace
} // namespace stashel::ipc
