/*
 * Checks how each error variant renders as a user message and as a debug string, which variants
 * carry causes, and how an OS error becomes an IO error whose system text is also its cause. It
 * also checks the quoting used inside debug strings and the layout of the multi-line failure
 * report. Two parametrized suites pair an input with its exact expected strings. FacilityError
 * values built here carry a message and a Facility("...") debug form, so each expected debug
 * string shows the wrapped error nested inside the variant's name.
 */
#include "error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace stashel {
namespace {

// One row of the message suite: an error and the exact message() and debug() text it must produce.
struct MessageCase {
    Error error;
    std::string message;
    std::string debug;
};

// The debug form quotes the message, so x11_reply wrapping "bad" must render as
// X11Reply(Facility("bad")), with the wrapped debug text nested verbatim.
FacilityError facility(std::string message) {
    return FacilityError{.message = message, .debug = "Facility(" + debug_quote(message) + ")", .causes = {}};
}

class ErrorMessageTest : public testing::TestWithParam<MessageCase> {};

// Both renderings are compared for every row, so a variant with a correct message but a wrong
// debug form still fails.
TEST_P(ErrorMessageTest, MessageAndDebugForm) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
}

// Most variants prefix their own label to the wrapped text; other() adds no prefix, so its message
// is the text alone.
INSTANTIATE_TEST_SUITE_P(
    AllVariants, ErrorMessageTest,
    testing::Values(
        MessageCase{Error::x11_connect(facility("no display")), "failed to connect to X11 display: no display",
                    "X11Connect(Facility(\"no display\"))"},
        MessageCase{Error::x11_connection(facility("Unsupported extension")),
                    "X11 connection error: Unsupported extension", "X11Connection(Facility(\"Unsupported extension\"))"},
        MessageCase{Error::x11_reply(facility("bad")), "X11 reply error: bad", "X11Reply(Facility(\"bad\"))"},
        MessageCase{Error::x11_reply_or_id(facility("ids")), "X11 reply or ID error: ids",
                    "X11ReplyOrId(Facility(\"ids\"))"},
        MessageCase{Error::invalid_screen(3), "invalid screen number: 3", "InvalidScreen(3)"},
        MessageCase{Error::atom_not_found("FOO"), "atom not found: FOO", "AtomNotFound(\"FOO\")"},
        MessageCase{Error::selection_conversion_failed(), "selection conversion failed", "SelectionConversionFailed"},
        MessageCase{Error::selection_timeout(), "selection timeout", "SelectionTimeout"},
        MessageCase{Error::unsupported_target("text/html"), "unsupported target: text/html",
                    "UnsupportedTarget(\"text/html\")"},
        MessageCase{Error::invalid_image_data(), "invalid image data", "InvalidImageData"},
        MessageCase{Error::image(facility("bad png")), "image error: bad png", "Image(Facility(\"bad png\"))"},
        MessageCase{Error::json(facility("trailing characters at line 1 column 3")),
                    "JSON error: trailing characters at line 1 column 3",
                    "Json(Facility(\"trailing characters at line 1 column 3\"))"},
        MessageCase{Error::toml_parse(facility("x")), "TOML parse error: x", "TomlParse(Facility(\"x\"))"},
        MessageCase{Error::regex(facility("y")), "regex error: y", "Regex(Facility(\"y\"))"},
        MessageCase{Error::ipc("broken"), "IPC error: broken", "Ipc(\"broken\")"},
        MessageCase{Error::daemon_not_running(), "daemon not running", "DaemonNotRunning"},
        MessageCase{Error::entry_not_found(42), "entry not found: 42", "EntryNotFound(42)"},
        MessageCase{Error::config("bad key"), "configuration error: bad key", "Config(\"bad key\")"},
        MessageCase{Error::other("plain text"), "plain text", "Other(\"plain text\")"}));

// These variants wrap no facility or OS error, so cause() must be null and causes() empty; the
// debug form is streamed on failure to name the offending case.
TEST(ErrorTest, VariantsWithoutFacilityHaveNoCause) {
    for (const Error& e : {Error::daemon_not_running(), Error::other("x"), Error::entry_not_found(1),
                           Error::selection_timeout(), Error::selection_conversion_failed(),
                           Error::invalid_image_data()}) {
        EXPECT_EQ(e.cause(), nullptr) << e.debug();
        EXPECT_TRUE(e.causes().empty()) << e.debug();
    }
}

// ENOENT renders as the system text plus "(os error 2)"; that same text is the one cause, and the
// debug form spells out code, kind and message.
TEST(ErrorTest, IoFromOsErrorCarriesItAsCause) {
    Error e = Error::io_errno(ENOENT);
    EXPECT_EQ(e.kind(), Error::Kind::Io);
    EXPECT_EQ(e.message(), "IO error: No such file or directory (os error 2)");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
    EXPECT_EQ(e.debug(), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");

    // A std::error_code goes through the same formatting as a raw errno, here giving code 13.
    Error from_code = Error::io(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(from_code.message(), "IO error: Permission denied (os error 13)");
}

// The wrapped facility's own message comes first in causes(), followed by its causes in order.
TEST(ErrorTest, FacilityCausesFollowTheWrappedMessage) {
    Error e = Error::image(FacilityError{.message = "decode failed", .debug = "D", .causes = {"inner", "innermost"}});
    EXPECT_EQ(e.causes(), (std::vector<std::string>{"decode failed", "inner", "innermost"}));
}

TEST(DebugQuoteTest, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(debug_quote("firefox"), "\"firefox\"");
    EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(debug_quote("l1\nl2\t\r"), "\"l1\\nl2\\t\\r\"");
    EXPECT_EQ(debug_quote(std::string("\x1b\x7f", 2)), "\"\\u{1b}\\u{7f}\"");
    EXPECT_EQ(debug_quote("caf\xc3\xa9 \xc2\x85"), "\"caf\xc3\xa9 \\u{85}\"");
}


// The name field becomes the generated test's name through the lambda at the end of the
// instantiation.
struct ReportCase {
    std::string name;
    Failure failure;
    std::string report;
};

class ErrorReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReportTest, Layout) { EXPECT_EQ(error_report(GetParam().failure), GetParam().report); }

// Like facility(), but with an explicit chain of causes under the message.
FacilityError with_causes(std::string message, std::vector<std::string> causes) {
    FacilityError error = facility(std::move(message));
    error.causes = std::move(causes);
    return error;
}

// A report is "Error: " plus the top message, then, when causes exist, a blank line and "Caused
// by:". A single cause is indented four spaces without a number, while several are numbered from 0
// and right-aligned, so 10 lines up under 9. A cause's continuation lines align with its text, and
// a trailing newline yields an indented empty line. with_context puts the context on top, making
// the error's message cause 0. A facility met directly reports only its own message.
INSTANTIATE_TEST_SUITE_P(
    Reports, ErrorReportTest,
    testing::ValuesIn(std::vector<ReportCase>{
        {"NoCause", Failure::from(Error::daemon_not_running()), "Error: daemon not running\n"},
        {"OneCause", Failure::from(Error::json(facility("EOF while parsing a value at line 1 column 0"))),
         "Error: JSON error: EOF while parsing a value at line 1 column 0\n\nCaused by:\n"
         "    EOF while parsing a value at line 1 column 0\n"},
        {"ContextOverAnIoError", Failure::with_context("Failed to load config", Error::io_errno(ENOENT)),
         "Error: Failed to load config\n\nCaused by:\n"
         "    0: IO error: No such file or directory (os error 2)\n"
         "    1: No such file or directory (os error 2)\n"},
        {"CausesOfTheFacility", Failure::from(Error::image(with_causes("outer", {"middle", "inner"}))),
         "Error: image error: outer\n\nCaused by:\n    0: outer\n    1: middle\n    2: inner\n"},
        {"MoreThanTenCauses",
         Failure{"top", {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"}},
         "Error: top\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n    5: c5\n"
         "    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10\n"},
        {"SeveralLinesUnderOneCause", Failure{"top", {"first\nsecond"}},
         "Error: top\n\nCaused by:\n    first\n    second\n"},
        {"SeveralLinesUnderNumberedCauses", Failure{"top line\nnext", {"a\nb\n", "c"}},
         "Error: top line\nnext\n\nCaused by:\n    0: a\n       b\n       \n    1: c\n"},
        {"FacilityMetDirectly", Failure::from(with_causes("stream did not contain valid UTF-8", {})),
         "Error: stream did not contain valid UTF-8\n"},
    }),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace stashel
