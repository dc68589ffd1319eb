/*
 * Pins ContentFilter's decisions and its log output. Each parameterised case builds a filter with
 * make from a BehaviorConfig and a FilterConfig, calls should_filter, and compares the captured
 * log with one expected DEBUG line, which also shows which rule fired first. Later tests cover
 * invalid patterns at make and at reload, patterns whose engine gives up, inputs of about ten
 * megabytes, and copies of a filter. LogLines swaps spdlog's default logger only while it lives,
 * so each test creates it after any setup whose logging it must not see.
 */
#include "clipboard/filter.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace stashel::clipboard {
namespace {

// The log lines written while it lives, as "level text".
class LogLines {
public:
    // Keeps the current default logger so the destructor can put it back. The replacement writes
    // "level message" lines at trace level into stream_, so debug lines are captured too.
    LogLines() : previous_(spdlog::default_logger()) {
        // ostream_sink_st is spdlog's single-threaded sink, which writes into stream_.
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(stream_);
        auto logger = std::make_shared<spdlog::logger>("filter-test", sink);
        logger->set_pattern("%l %v");
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogLines() { spdlog::set_default_logger(previous_); }
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

// Both configs start from their default values. The helpers below change only the fields that a
// case is about.
struct Setup {
    config::BehaviorConfig behavior;
    config::FilterConfig filters;
};

Setup defaults() { return {}; }
Setup with_classes(std::vector<std::string> classes) {
    Setup s;
    s.filters.ignore_classes = std::move(classes);
    return s;
}
Setup with_patterns(std::vector<std::string> patterns) {
    Setup s;
    s.filters.ignore_patterns = std::move(patterns);
    return s;
}
// Sets the three length fields together, so a case states whether blank text is ignored and gives
// its byte bounds. Both bounds are inclusive: 0 < 1 is dropped, and exactly 5 of 5 is kept.
Setup with_lengths(bool ignore_empty, std::uint64_t min_length, std::uint64_t max_length) {
    Setup s;
    s.behavior.ignore_empty = ignore_empty;
    s.behavior.min_length = min_length;
    s.behavior.max_length = max_length;
    return s;
}
Setup with_images(bool ignore_empty, std::uint64_t max_image_size) {
    Setup s;
    s.behavior.ignore_empty = ignore_empty;
    s.behavior.max_image_size = max_image_size;
    return s;
}

ClipboardContent text(std::string s) { return ClipboardContent::text(std::move(s)); }
ClipboardContent image(std::size_t size) { return ClipboardContent::image(std::vector<std::uint8_t>(size, 1), "image/png"); }

// source is optional because should_filter takes an optional view. The empty-class cases show that
// an absent source is never matched against classes.
struct FilterCase {
    std::string name;
    Setup setup;
    ClipboardContent content;
    std::optional<std::string> source;
    std::string log;  // the DEBUG line of the drop; empty when the content is kept
};

class FilterDecisionTest : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterDecisionTest, DropsWithItsDebugLine) {
    const FilterCase& c = GetParam();
    LogLines log;
    ContentFilter filter = ContentFilter::make(c.setup.behavior, c.setup.filters);
    // The view points into the case's own string, which GetParam keeps alive for the whole test.
    std::optional<std::string_view> source;
    if (c.source)
        source = *c.source;
    EXPECT_EQ(filter.should_filter(c.content, source), !c.log.empty());
    // Either nothing or exactly one debug line may be logged. A kept item logs nothing, and a drop
    // logs only its first reason.
    EXPECT_EQ(log.text(), c.log.empty() ? "" : "debug " + c.log + "\n");
}

const std::string three_byte_chars = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // four euro signs

// The cases follow the filter's order. The class check comes first, then empty text and the min
// and max lengths, then the patterns; images go from the class check to emptiness and max size.
// ClassTestComesFirst and LengthBeforePattern pin that order. Lengths count bytes, so the four
// three-byte characters make 12, which is below a minimum of 13 and exactly at a maximum of 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterDecisionTest,
    testing::Values(
        FilterCase{"PlainTextIsKept", defaults(), text("hello"), "xterm", ""},
        FilterCase{"ClassInAnyCaseInsideALongerName", with_classes({"KeePass"}), text("pw"), "org.KEEPASSXC.app",
                   "Filtering content from ignored class: org.KEEPASSXC.app"},
        FilterCase{"ClassLoweredWithFullMapping", with_classes({"\xC3\x89" "DIT"}), text("x"), "\xC3\xA9" "diteur",
                   "Filtering content from ignored class: \xC3\xA9" "diteur"},
        FilterCase{"OtherClassIsKept", with_classes({"keepass"}), text("x"), "firefox", ""},
        FilterCase{"EmptyClassDropsEverySource", with_classes({""}), text("x"), "anything",
                   "Filtering content from ignored class: anything"},
        FilterCase{"EmptyClassKeepsContentWithoutSource", with_classes({""}), text("x"), std::nullopt, ""},
        FilterCase{"ClassTestComesFirst", with_classes({"term"}), text(""), "xterm",
                   "Filtering content from ignored class: xterm"},
        FilterCase{"ClassDropsImagesToo", with_classes({"gimp"}), image(10), "Gimp-2.10",
                   "Filtering content from ignored class: Gimp-2.10"},
        FilterCase{"WhiteSpaceOnlyIsEmpty", with_lengths(true, 0, 100), text(" \t\r\n \xE3\x80\x80"), std::nullopt,
                   "Filtering empty text"},
        FilterCase{"WhiteSpaceKeptWithoutIgnoreEmpty", with_lengths(false, 1, 100), text(" \t\n"), std::nullopt, ""},
        FilterCase{"EmptyTextBelowMinimum", with_lengths(false, 1, 100), text(""), std::nullopt,
                   "Filtering text below min length: 0 < 1"},
        FilterCase{"EmptyTextByDefault", defaults(), text(""), std::nullopt, "Filtering empty text"},
        FilterCase{"ZeroWidthSpaceIsNotWhiteSpace", with_lengths(true, 0, 100), text("\xE2\x80\x8B"), std::nullopt, ""},
        FilterCase{"ExactlyMaxLengthIsKept", with_lengths(true, 1, 5), text("12345"), std::nullopt, ""},
        FilterCase{"OneByteOverMaxLength", with_lengths(true, 1, 5), text("123456"), std::nullopt,
                   "Filtering text above max length: 6 > 5"},
        FilterCase{"LengthCountsBytes", with_lengths(true, 13, 100), text(three_byte_chars), std::nullopt,
                   "Filtering text below min length: 12 < 13"},
        FilterCase{"LengthCountsBytesAtMax", with_lengths(true, 1, 12), text(three_byte_chars), std::nullopt, ""},
        FilterCase{"PatternMatchesAnywhere", with_patterns({"^\\d{4}$", "secret"}), text("my secret word"),
                   std::nullopt, "Filtering text matching pattern: secret"},
        FilterCase{"FirstMatchingPatternIsNamed", with_patterns({"a", "b"}), text("ba"), std::nullopt,
                   "Filtering text matching pattern: a"},
        FilterCase{"EmptyPatternMatchesEveryText", with_patterns({""}), text("x"), std::nullopt,
                   "Filtering text matching pattern: "},
        FilterCase{"PatternsAreCaseSensitive", with_patterns({"secret"}), text("SECRET"), std::nullopt, ""},
        FilterCase{"InlineFlagForCase", with_patterns({"(?i)secret"}), text("SECRET"), std::nullopt,
                   "Filtering text matching pattern: (?i)secret"},
        FilterCase{"DollarOnlyAtTheVeryEnd", with_patterns({"^token$"}), text("token\n"), std::nullopt, ""},
        FilterCase{"AnchorsAreNotPerLine", with_patterns({"^b"}), text("a\nb"), std::nullopt, ""},
        FilterCase{"DotStopsAtLineFeed", with_patterns({"a.b"}), text("a\nb"), std::nullopt, ""},
        FilterCase{"UnicodeClasses", with_patterns({"^\\w+$"}), text("\xC3\xA9t\xC3\xA9"), std::nullopt,
                   "Filtering text matching pattern: ^\\w+$"},
        FilterCase{"LengthBeforePattern", [] {
                       // Starts from a pattern setup and lowers max_length to 2 in place, because
                       // no helper sets both patterns and lengths.
                       Setup s = with_patterns({"x"});
                       s.behavior.max_length = 2;
                       return s;
                   }(), text("xxx"), std::nullopt, "Filtering text above max length: 3 > 2"},
        FilterCase{"EmptyImageDropped", with_images(true, 100), image(0), std::nullopt, "Filtering empty image"},
        FilterCase{"EmptyImageKeptWithoutIgnoreEmpty", with_images(false, 100), image(0), std::nullopt, ""},
        FilterCase{"ImageAtMaxSizeIsKept", with_images(true, 100), image(100), std::nullopt, ""},
        FilterCase{"ImageOverMaxSize", with_images(true, 100), image(101), std::nullopt,
                   "Filtering image above max size: 101 > 100"}),
    [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// make logs one warning for each invalid pattern and keeps the rest, so only "password" is left.
// reload rebuilds from the changed configs, warns again for each invalid pattern, and ends with an
// info line. The substr skips the build log and the debug line from should_filter_text. Each
// remaining line is cut at its first colon, because the engine's own message follows it. Classes
// are stored in lower case.
TEST(ContentFilterTest, BadPatternIsWarnedAndSkippedAtBuildAndReload) {
    config::BehaviorConfig behavior;
    config::FilterConfig filters;
    filters.ignore_patterns = {"(unclosed", "password"};
    LogLines log;
    ContentFilter filter = ContentFilter::make(behavior, filters);
    std::string built = log.text();
    EXPECT_EQ(built.rfind("warning Invalid ignore pattern '(unclosed': ", 0), 0u) << built;
    EXPECT_EQ(std::count(built.begin(), built.end(), '\n'), 1);
    ASSERT_EQ(filter.patterns.size(), 1u);
    EXPECT_EQ(filter.patterns[0].text, "password");
    EXPECT_TRUE(filter.should_filter_text("my password"));

    filters.ignore_patterns.push_back("[z-a]");
    filters.ignore_classes = {"Term"};
    behavior.max_length = 3;
    filter.reload(behavior, filters);
    std::string reloaded = log.text().substr(built.size() + std::string("debug Filtering text matching pattern: password\n").size());
    std::istringstream lines(reloaded);
    std::string line;
    std::vector<std::string> levels_and_starts;
    while (std::getline(lines, line))
        levels_and_starts.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(levels_and_starts, (std::vector<std::string>{"warning Invalid ignore pattern '(unclosed'",
                                                            "warning Invalid ignore pattern '[z-a]'",
                                                            "info Content filter reloaded"}));
    EXPECT_EQ(filter.ignore_classes, (std::vector<std::string>{"term"}));
    EXPECT_EQ(filter.max_length, 3u);
    EXPECT_EQ(filter.patterns.size(), 1u);
}

// The text after the pattern's colon is the regex engine's own message. This pins its wording for
// an unmatched ")" and the exact layout of the line.
TEST(ContentFilterTest, EngineMessageFollowsThePattern) {
    config::FilterConfig filters;
    filters.ignore_patterns = {"a)"};
    LogLines log;
    ContentFilter::make({}, filters);
    EXPECT_EQ(log.text(), "warning Invalid ignore pattern 'a)': unmatched closing parenthesis\n");
}

// A 200000-character text run through a starred group must still be decided as a match, with the
// normal debug line and no give-up warning. LogLines is created after make, so only the match is
// logged.
TEST(ContentFilterTest, RepeatedGroupMatchesALongText) {
    config::FilterConfig filters;
    filters.ignore_patterns = {"^(?:a|b)*$"};
    ContentFilter filter = ContentFilter::make({}, filters);
    LogLines log;
    EXPECT_TRUE(filter.should_filter_text(std::string(200000, 'a')));
    EXPECT_EQ(log.text(), "debug Filtering text matching pattern: ^(?:a|b)*$\n");
}

// Reserves the whole size once, because the inputs reach about ten megabytes.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

struct GiveUpCase {
    std::string name;
    std::vector<std::string> patterns;
    std::string text;
    std::string warning;  // the one line logged
};

class PatternGivesUpTest : public testing::TestWithParam<GiveUpCase> {};

// An engine that gives up has not shown the text is free of what the pattern
// guards against, so the text is dropped rather than kept.
TEST_P(PatternGivesUpTest, DropsTheTextWithOneWarning) {
    // Every pattern must compile, so the drop comes from a match attempt that gives up, not from a
    // skipped pattern.
    const GiveUpCase& c = GetParam();
    config::FilterConfig filters;
    filters.ignore_patterns = c.patterns;
    ContentFilter filter = ContentFilter::make({}, filters);
    ASSERT_EQ(filter.patterns.size(), c.patterns.size());
    LogLines log;
    EXPECT_TRUE(filter.should_filter(text(c.text), std::nullopt));
    EXPECT_EQ(log.text(), "warning " + c.warning + "\n");
}

// Each text is built so that the match never finishes normally. Forty or sixty repeats that fail
// at the end drive nested or ambiguous groups to the match limit. The ten-megabyte texts, 10000002
// bytes cut from 1666667 six-byte units or 5000000 "ba" pairs plus "c", reach the JIT stack limit.
// LaterPatternIsNamed shows that an earlier pattern which simply does not match is passed over.
// Invalid UTF-8 also counts as giving up.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternGivesUpTest,
    testing::Values(
        GiveUpCase{"NestedQuantifier", {"(a+)+b"}, std::string(40, 'a') + "c ab",
                   "Filtering text: ignore pattern '(a+)+b' gave up: match limit exceeded"},
        GiveUpCase{"AmbiguousAlternation", {"(x|x)*y"}, std::string(60, 'x') + "z xy",
                   "Filtering text: ignore pattern '(x|x)*y' gave up: match limit exceeded"},
        GiveUpCase{"RepeatedGroupOverTenMegabytes", {"^(\\d|\\s)+$"}, repeated("12345 ", 1666667).substr(0, 10000002),
                   "Filtering text: ignore pattern '^(\\d|\\s)+$' gave up: JIT stack limit reached"},
        GiveUpCase{"UnanchoredGroupOverTenMegabytes", {"(a|b)*c"}, repeated("ba", 5000000) + "c",
                   "Filtering text: ignore pattern '(a|b)*c' gave up: JIT stack limit reached"},
        GiveUpCase{"LaterPatternIsNamed", {"password", "(a+)+b"}, std::string(40, 'a') + "c ab",
                   "Filtering text: ignore pattern '(a+)+b' gave up: match limit exceeded"},
        GiveUpCase{"TextThatIsNotUtf8", {"secret"}, "se\xff" "cret",
                   "Filtering text: ignore pattern 'secret' gave up: UTF-8 error: illegal byte (0xfe or 0xff)"}),
    [](const testing::TestParamInfo<GiveUpCase>& info) { return info.param.name; });

// Common patterns must finish on large text. 388000 copies of a 27-byte phrase make 10476000
// bytes, the trailing space is dropped, and none of the three patterns match. A card-like number
// after 4096 bytes must be caught by the first pattern, and that is the only log line.
TEST(ContentFilterTest, OrdinaryPatternsFinishOnTenMegabytes) {
    config::FilterConfig filters;
    filters.ignore_patterns = {"(?:\\d{4}[ -]?){4}", "(\\w+)@(\\w+)\\.com", "(?i)api[_-]?key\\s*="};
    ContentFilter filter = ContentFilter::make({}, filters);
    const std::string words = repeated("lorem ipsum dolor sit amet ", 388000);
    LogLines log;
    EXPECT_FALSE(filter.should_filter_text(words.substr(0, words.size() - 1)));
    EXPECT_TRUE(filter.should_filter_text(words.substr(0, 4096) + "4111 1111 1111 1111"));
    EXPECT_EQ(log.text(), "debug Filtering text matching pattern: (?:\\d{4}[ -]?){4}\n");
}

// On the hostile text, search gives a falsy result when the engine gives up, while matches counts
// that give-up as a match. For an ordinary pattern the two agree.
TEST(ContentFilterTest, PatternMatchesAgreeWithSearch) {
    config::FilterConfig filters;
    filters.ignore_patterns = {"(a+)+b", "b"};
    ContentFilter filter = ContentFilter::make({}, filters);
    const std::string hostile = std::string(40, 'a') + "c ab";
    EXPECT_FALSE(filter.patterns[0].search(hostile));
    EXPECT_TRUE(filter.patterns[0].matches(hostile));
    EXPECT_EQ(filter.patterns[1].search("abc"), true);
    EXPECT_EQ(filter.patterns[1].search("xyz"), false);
    EXPECT_FALSE(filter.patterns[1].matches("xyz"));
}

// The copy keeps working after the original is reassigned to an empty filter, so a copy must hold
// the compiled patterns on its own.
TEST(ContentFilterTest, CopiesShareCompiledPatterns) {
    config::FilterConfig filters;
    filters.ignore_patterns = {"^\\d+$"};
    ContentFilter original = ContentFilter::make({}, filters);
    ContentFilter copy = original;
    original = ContentFilter::make({}, {});
    EXPECT_TRUE(copy.should_filter_text("12345"));
    EXPECT_FALSE(original.should_filter_text("12345"));
}

} // namespace
} // namespace stashel::clipboard
