/*
 * Checks, through a table of cases, each X11Error factory's user message, debug form and cause.
 * The variants built from broken() keep it as their cause, and its message is the only entry in
 * causes(); the other variants have no cause. Separate tests cover the ClientError builders for
 * protocol errors, connection codes and exhausted ids.
 */
#include "x11_error.hpp"

#include <gtest/gtest.h>

namespace tovik {
namespace {

// One fixed ClientError serves as the cause in every wrapping case and is compared by equality.
ClientError broken() { return ClientError{.message = "the connection broke", .debug = "IoError(1)"}; }

struct ErrorCase {
    X11Error error;
    std::string message;
    std::string debug;
    bool has_cause;
};

// Lets gtest print a parameter by its debug form in failure output.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.debug; }

class X11ErrorTest : public testing::TestWithParam<ErrorCase> {};

// connection_failed's message leaves out the cause's text, while connection, reply and reply_or_id
// append it after a colon.
TEST_P(X11ErrorTest, MessageDebugFormAndCause) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.cause() != nullptr, c.has_cause);
    if (c.has_cause) {
        EXPECT_EQ(*c.error.cause(), broken());
        EXPECT_EQ(c.error.causes(), std::vector<std::string>{"the connection broke"});
    } else {
        EXPECT_TRUE(c.error.causes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, X11ErrorTest,
    testing::Values(
        ErrorCase{X11Error::connection_failed(broken()), "failed to connect to X11 display",
                  "ConnectionFailed(IoError(1))", true},
        ErrorCase{X11Error::connection(broken()), "X11 connection error: the connection broke",
                  "Connection(IoError(1))", true},
        ErrorCase{X11Error::reply(broken()), "X11 reply error: the connection broke", "Reply(IoError(1))", true},
        ErrorCase{X11Error::reply_or_id(broken()), "X11 reply or ID error: the connection broke",
                  "ReplyOrId(IoError(1))", true},
        ErrorCase{X11Error::no_screens(), "no screens available", "NoScreens", false},
        ErrorCase{X11Error::invalid_screen(3), "invalid screen number: 3", "InvalidScreen(3)", false},
        ErrorCase{X11Error::window_creation_failed(), "failed to create window", "WindowCreationFailed", false},
        ErrorCase{X11Error::colormap_creation_failed(), "failed to create colormap", "ColormapCreationFailed",
                  false},
        ErrorCase{X11Error::no_visual(32), "no visual found with depth 32", "NoVisual(32)", false},
        ErrorCase{X11Error::keyboard_grab_failed(), "failed to grab keyboard", "KeyboardGrabFailed", false},
        ErrorCase{X11Error::pointer_grab_failed(), "failed to grab pointer", "PointerGrabFailed", false},
        ErrorCase{X11Error::randr_not_available(), "RandR extension not available", "RandRNotAvailable", false},
        ErrorCase{X11Error::atom_not_found("WM_STATE"), "atom not found: WM_STATE", "AtomNotFound(\"WM_STATE\")",
                  false}));

// Error code 3 and major code 8 appear in the message with their names. The request is written as
// major.minor, with minor 0, and the resource id in hex.
TEST(ClientErrorTest, ProtocolErrorNamesTheErrorAndRequest) {
    xcb_generic_error_t error{};
    error.response_type = 0;
    error.error_code = XCB_WINDOW;
    error.sequence = 17;
    error.resource_id = 0x400001;
    error.major_code = XCB_MAP_WINDOW;
    ClientError client = protocol_error(error);
    EXPECT_EQ(client.message, "X11 error Window (code 3) for request 8.0, sequence 17, value 0x400001");
    EXPECT_NE(client.debug.find("error_kind: Window"), std::string::npos);
    // Wrapping in reply only prefixes the client message.
    EXPECT_EQ(X11Error::reply(client).message(), "X11 reply error: " + client.message);
}

// Each connection code has its own message, and the debug form carries the numeric code, as the 5
// for a display parse error shows.
TEST(ClientErrorTest, ConnectionCodesHaveTheirOwnTexts) {
    EXPECT_NE(connection_error(XCB_CONN_ERROR).message, connection_error(XCB_CONN_CLOSED_PARSE_ERR).message);
    EXPECT_EQ(connection_error(XCB_CONN_CLOSED_PARSE_ERR).debug, "DisplayParsingError(5)");
    EXPECT_EQ(X11Error::reply_or_id(ids_exhausted()).debug(), "ReplyOrId(IdsExhausted)");
}

} // namespace
} // namespace tovik
