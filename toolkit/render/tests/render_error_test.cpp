/*
 * Checks how each kind of RenderError reads as a message, as a debug form and as a chain of
 * causes, and that every cairo status has readable words. The parameter table holds one case per
 * construction. Its single test also ties has_cause to whether the expected causes are empty.
 */
#include "render_error.hpp"

#include <gtest/gtest.h>

namespace tovik {
namespace {

struct ErrorCase {
    RenderError error;
    std::string message;
    std::string debug;
    std::vector<std::string> causes;
};

// Makes gtest name a failing case by its debug form instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.debug; }

class RenderErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(RenderErrorTest, MessageDebugFormAndCauses) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.causes(), c.causes);
    // So only the Cairo and X11 cases may list causes.
    EXPECT_EQ(c.error.has_cause(), !c.causes.empty());
}

// A client error whose message becomes the second cause in the X11 connection case, after the
// X11Error's own message.
ClientError broken() { return ClientError{.message = "the connection broke", .debug = "IoError(1)"}; }

INSTANTIATE_TEST_SUITE_P(
    AllVariants, RenderErrorTest,
    testing::Values(
        ErrorCase{RenderError::cairo(CAIRO_STATUS_NO_MEMORY), "cairo error: No Memory", "Cairo(NoMemory)",
                  {"No Memory"}},
        ErrorCase{RenderError::cairo(CAIRO_STATUS_INVALID_STRIDE), "cairo error: Invalid Stride",
                  "Cairo(InvalidStride)", {"Invalid Stride"}},
        ErrorCase{RenderError::cairo(CAIRO_STATUS_INVALID_SIZE), "cairo error: Invalid Size", "Cairo(InvalidSize)",
                  {"Invalid Size"}},
        ErrorCase{RenderError::cairo(CAIRO_STATUS_TAG_ERROR), "cairo error: Tag Error", "Cairo(TagError)",
                  {"Tag Error"}},
        ErrorCase{RenderError::surface_creation_failed(), "failed to create surface", "SurfaceCreationFailed", {}},
        ErrorCase{RenderError::context_creation_failed(), "failed to create context", "ContextCreationFailed", {}},
        ErrorCase{RenderError::x11(X11Error::invalid_screen(3)), "X11 error: invalid screen number: 3",
                  "X11(InvalidScreen(3))", {"invalid screen number: 3"}},
        ErrorCase{RenderError::x11(X11Error::connection(broken())),
                  "X11 error: X11 connection error: the connection broke", "X11(Connection(IoError(1)))",
                  {"X11 connection error: the connection broke", "the connection broke"}},
        ErrorCase{RenderError::invalid_font("Sans 12"), "invalid font specification: Sans 12",
                  "InvalidFont(\"Sans 12\")", {}},
        ErrorCase{RenderError::pango(), "pango error", "Pango", {}}));

TEST(CairoStatusWordsTest, EveryStatusOfTheLibraryHasWords) {
    // Walks every status below CAIRO_STATUS_LAST_STATUS. An empty result fails the upper-case
    // check rather than reading out of bounds, because words[0] of an empty string is the null
    // character.
    for (int s = CAIRO_STATUS_SUCCESS; s < CAIRO_STATUS_LAST_STATUS; ++s) {
        std::string words = cairo_status_words(static_cast<cairo_status_t>(s));
        EXPECT_EQ(words.find("Unknown"), std::string::npos) << s;
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(words[0]))) << words;
    }
    EXPECT_EQ(cairo_status_words(CAIRO_STATUS_USER_FONT_NOT_IMPLEMENTED), "User Font Not Implemented");
    // Letters and digits run together form one word, with only its first letter capitalised.
    EXPECT_EQ(cairo_status_words(CAIRO_STATUS_JBIG2_GLOBAL_MISSING), "Jbig2 Global Missing");
}

TEST(RenderErrorTest, X11CauseIsTheWrappedError) {
    RenderError error = RenderError::x11(X11Error::atom_not_found("WM_STATE"));
    ASSERT_NE(error.x11_error(), nullptr);
    EXPECT_EQ(*error.x11_error(), X11Error::atom_not_found("WM_STATE"));
    // The payload holds only one alternative, so the cairo status accessor is null here.
    EXPECT_EQ(error.status(), nullptr);
}

} // namespace
} // namespace tovik
