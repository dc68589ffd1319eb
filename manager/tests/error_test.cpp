#include "error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace stashel {
namespace {

struct MessageCase {
    Error error;
    std::string message;
    std::string debug;
};

FacilityError facility(std::string message) {
    return FacilityError{.message = message, .debug = "Facility(" + debug_quote(message) + ")", .causes = {}};
}

class ErrorMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessageTest, MessageAndDebugForm) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
}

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

TEST(ErrorTest, VariantsWithoutFacilityHaveNoCause) {
    for (const Error& e : {Error::daemon_not_running(), Error::other("x"), Error::entry_not_found(1),
                           Error::selection_timeout(), Error::selection_conversion_failed(),
                           Error::invalid_image_data()}) {
        EXPECT_EQ(e.cause(), nullptr) << e.debug();
        EXPECT_TRUE(e.causes().empty()) << e.debug();
    }
}

TEST(ErrorTest, IoFromOsErrorCarriesItAsCause) {
    Error e = Error::io_errno(ENOENT);
    EXPECT_EQ(e.kind(), Error::Kind::Io);
    EXPECT_EQ(e.message(), "IO error: No such file or directory (os error 2)");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
    EXPECT_EQ(e.debug(), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");

    Error from_code = Error::io(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(from_code.message(), "IO error: Permission denied (os error 13)");
}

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

} // namespace
} // namespace stashel
