/*
 * Tests the serving side: how the daemon answers other clients' pastes of CLIPBOARD. In
 * `ServingTest` the daemon owns CLIPBOARD and a `Requestor` client sends ConvertSelection. `paste`
 * pulls the resulting SelectionRequest off the daemon's connection and hands it to
 * `TransferManager::handle_selection_request` with the given content. It then collects the
 * requestor's SelectionNotify and the property written on its window. The tests cover the TARGETS
 * lists, TIMESTAMP, obsolete property-None requests, text targets, refusals, image re-encoding,
 * oversized answers, and real xclip and xsel clients.
 */
#include "x11/transfer.hpp"

#include <gtest/gtest.h>

#include "support/image.hpp"
#include "x11_fixture.hpp"

namespace stashel::x11 {
namespace {

using clipboard::ClipboardContent;
using test::ChildProcess;
using test::Requestor;
using test::SelectionWindowTest;

// Both helpers copy byte for byte and do no text decoding, so they can carry binary image data and
// invalid UTF-8 alike.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
std::string string_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A 16x8 picture: left half opaque red, right half opaque blue.
support::Picture two_colours() {
    // The vector starts zeroed, so green is 0 throughout; the loop sets only red, blue and alpha.
    support::Picture picture{16, 8, std::vector<std::uint8_t>(16 * 8 * 4)};
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Rows are 16 pixels of 4 bytes each: pixel (x, y) starts at byte (y·16 + x)·4, for
            // example (13, 4) starts at byte 308.
            std::uint8_t* px = &picture.rgba[(y * 16 + x) * 4];
            px[0] = x < 8 ? 255 : 0;
            px[2] = x < 8 ? 0 : 255;
            px[3] = 255;
        }
    return picture;
}

// Samples one pixel well inside each half, columns 2 and 13, away from the seam at x = 8 where
// lossy codecs blend the colours. `tolerance` is the largest distance allowed from 0 or 255 on
// each channel.
void expect_two_colours(const support::Picture& picture, int tolerance) {
    ASSERT_EQ(picture.width, 16u);
    ASSERT_EQ(picture.height, 8u);
    auto at = [&](std::uint32_t x, std::uint32_t y, int channel) { return int(picture.rgba[(y * 16 + x) * 4 + channel]); };
    EXPECT_NEAR(at(2, 4, 0), 255, tolerance);
    EXPECT_NEAR(at(2, 4, 2), 0, tolerance);
    EXPECT_NEAR(at(13, 4, 0), 0, tolerance);
    EXPECT_NEAR(at(13, 4, 2), 255, tolerance);
}

class ServingTest : public SelectionWindowTest {
protected:
    void SetUp() override {
        SelectionWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        // Every test starts with the daemon owning CLIPBOARD, so the requestor's conversions reach
        // the daemon's window.
        ASSERT_TRUE(selection->claim_ownership(atoms.clipboard));
        requestor.emplace(server.display());
    }

    // One paste's result: the serving call's own result, the SelectionNotify the requestor got,
    // and the property it read. `notify` stays zeroed and `property` empty when those did not
    // happen.
    struct Outcome {
        std::expected<void, Error> result;
        xcb_selection_notify_event_t notify{};
        Requestor::Property property;
    };

    // One paste by the requestor, answered by the daemon's serving code.
    Outcome paste(const ClipboardContent& content, xcb_atom_t target, xcb_atom_t property) {
        requestor->convert(atoms.clipboard, target, property);
        Reply<xcb_generic_event_t> event;
        // Discards any event that is not a SelectionRequest. The loop stops on the request or when
        // `next_event` comes back empty.
        while ((event = test::next_event(conn.get())) && test::type_of(*event) != XCB_SELECTION_REQUEST) {
        }
        EXPECT_TRUE(event);
        if (!event)
            return {std::unexpected(Error::other("no request")), {}, {}};
        Outcome outcome{TransferManager(*selection).handle_selection_request(
                            *reinterpret_cast<xcb_selection_request_event_t*>(event.get()), content),
                        {}, {}};
        auto notify = requestor->wait_notify();
        EXPECT_TRUE(notify);
        if (notify) {
            outcome.notify = *notify;
            // A notify with property None means the paste was refused, so there is nothing to
            // read.
            if (notify->property != XCB_NONE)
                outcome.property = requestor->read(notify->property);
        }
        return outcome;
    }

    Outcome paste(const ClipboardContent& content, xcb_atom_t target) {
        // Uses a property named PASTE on the requestor's window, as ordinary clients name one.
        return paste(content, target, requestor->atom("PASTE"));
    }

    // Format-32 property data holds one atom per 4 bytes, in the client's byte order. Any trailing
    // partial group is dropped, for example 30 bytes give 7 atoms.
    std::vector<xcb_atom_t> as_atoms(const std::string& bytes) {
        std::vector<xcb_atom_t> list(bytes.size() / 4);
        std::memcpy(list.data(), bytes.data(), list.size() * 4);
        return list;
    }

    std::optional<Requestor> requestor;
};

TEST_F(ServingTest, TargetsForText) {
    Outcome out = paste(ClipboardContent::text("hi"), atoms.targets);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.notify.property, requestor->atom("PASTE"));
    EXPECT_EQ(out.notify.target, atoms.targets);
    EXPECT_EQ(out.notify.time, 1234u);
    EXPECT_EQ(out.property.type, XCB_ATOM_ATOM);
    EXPECT_EQ(out.property.format, 32);
    // Text gets TARGETS and TIMESTAMP, then the five text targets in this order.
    EXPECT_EQ(as_atoms(out.property.bytes),
              (std::vector<xcb_atom_t>{atoms.targets, atoms.timestamp, atoms.utf8_string, atoms.text_plain_utf8,
                                       atoms.text_plain, atoms.text, atoms.string}));
}

struct ImageTargetsCase {
    std::string name;
    std::string mime;
    // Pointers to `Atoms` members, because the atom values exist only once the fixture has
    // interned them.
    std::vector<xcb_atom_t Atoms::*> listed;
};

// Every image answer starts with TARGETS and TIMESTAMP, then the stored format's own atom when one
// exists, then PNG. PNG content lists PNG once.
class ImageTargetsTest : public ServingTest, public ::testing::WithParamInterface<ImageTargetsCase> {};

TEST_P(ImageTargetsTest, ListOwnFormatThenPng) {
    Outcome out = paste(ClipboardContent::image({1, 2, 3}, GetParam().mime), atoms.targets);
    ASSERT_TRUE(out.result);
    std::vector<xcb_atom_t> expected{atoms.targets, atoms.timestamp};
    for (auto field : GetParam().listed)
        expected.push_back(atoms.*field);
    EXPECT_EQ(as_atoms(out.property.bytes), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Mimes, ImageTargetsTest,
    ::testing::ValuesIn(std::vector<ImageTargetsCase>{
        {"Png", "image/png", {&Atoms::image_png}},
        {"Webp", "image/webp", {&Atoms::image_webp, &Atoms::image_png}},
        {"Jpeg", "image/jpeg", {&Atoms::image_jpeg, &Atoms::image_png}},
        {"Gif", "image/gif", {&Atoms::image_gif, &Atoms::image_png}},
        {"Bmp", "image/bmp", {&Atoms::image_bmp, &Atoms::image_png}},
        {"CapitalPng", "image/PNG", {&Atoms::image_png}},
        {"Tiff", "image/tiff", {&Atoms::image_png}},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(ServingTest, TimestampIsIntegerZero) {
    Outcome out = paste(ClipboardContent::text("hi"), atoms.timestamp);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.property.type, XCB_ATOM_INTEGER);
    EXPECT_EQ(out.property.format, 32);
    // Four zero bytes are a single 32-bit integer 0.
    EXPECT_EQ(out.property.bytes, std::string(4, '\0'));
}

// Older clients may send property None. The answer then goes into a property named after the
// target. MULTIPLE asked this way is refused.
TEST_F(ServingTest, PropertyNoneIsAnsweredInTheTargetsName) {
    for (xcb_atom_t target : {atoms.targets, atoms.timestamp, atoms.utf8_string}) {
        Outcome out = paste(ClipboardContent::text("obsolete"), target, XCB_NONE);
        ASSERT_TRUE(out.result);
        EXPECT_EQ(out.notify.property, target);
        EXPECT_FALSE(out.property.bytes.empty());
    }
    Outcome refused = paste(ClipboardContent::text("obsolete"), atoms.multiple, XCB_NONE);
    EXPECT_EQ(refused.notify.property, XCB_NONE);
}

TEST_F(ServingTest, TextTargetsCarryUtf8WithTheirOwnType) {
    const std::string text = "h\xc3\xa9llo";
    // Every text target gets the same UTF-8 bytes, typed with the target atom itself and in format
    // 8.
    for (xcb_atom_t target : {atoms.utf8_string, atoms.string, atoms.text, atoms.text_plain, atoms.text_plain_utf8}) {
        Outcome out = paste(ClipboardContent::text(text), target);
        ASSERT_TRUE(out.result);
        EXPECT_EQ(out.property.bytes, text);
        EXPECT_EQ(out.property.type, target);
        EXPECT_EQ(out.property.format, 8);
    }
}

struct RefusalCase {
    std::string name;
    bool image_content;
    xcb_atom_t Atoms::*target;
};

class RefusalTest : public ServingTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal still counts as success for the serving call; only the notify's property None tells
// the requestor.
TEST_P(RefusalTest, GetsSelectionNotifyWithPropertyNone) {
    const auto content = GetParam().image_content
                             ? ClipboardContent::image(*support::encode_png(two_colours()), "image/png")
                             : ClipboardContent::text("text");
    Outcome out = paste(content, atoms.*GetParam().target);
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.notify.property, XCB_NONE);
    EXPECT_EQ(out.notify.target, atoms.*GetParam().target);
    EXPECT_EQ(out.notify.selection, atoms.clipboard);
}

INSTANTIATE_TEST_SUITE_P(Targets, RefusalTest,
                         ::testing::ValuesIn(std::vector<RefusalCase>{
                             {"Multiple", false, &Atoms::multiple},
                             {"SaveTargets", false, &Atoms::save_targets},
                             {"ImageTargetForText", false, &Atoms::image_png},
                             {"TextTargetForImage", true, &Atoms::utf8_string},
                             {"OtherTargetForImage", true, &Atoms::secondary},
                         }),
                         [](const auto& info) { return info.param.name; });

// When the target is the stored format, the bytes go out as stored without being decoded.
TEST_F(ServingTest, StoredFormatIsDeliveredUnchanged) {
    const auto jpeg = *support::encode_jpeg(two_colours(), 90);
    Outcome out = paste(ClipboardContent::image(jpeg, "image/jpeg"), atoms.image_jpeg);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(bytes_of(out.property.bytes), jpeg);
    EXPECT_EQ(out.property.type, atoms.image_jpeg);

    // Not even BMP is looked at when it is asked for in its own format.
    Outcome bmp = paste(ClipboardContent::image(bytes_of("BM not really"), "image/bmp"), atoms.image_bmp);
    ASSERT_TRUE(bmp.result);
    EXPECT_EQ(bmp.property.bytes, "BM not really");
}

struct ConversionCase {
    std::string name;
    std::string stored_as;  // png, jpeg, gif, webp
    xcb_atom_t Atoms::*target;
    support::ImageFormat delivered;
    int tolerance;
};

class ConversionTest : public ServingTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(ConversionTest, DecodesAndReencodes) {
    const ConversionCase& c = GetParam();
    support::Picture picture = two_colours();
    // Nested conditionals pick the encoder from `stored_as`; any value other than png, jpeg or gif
    // gets lossless WebP.
    auto stored = c.stored_as == "png"    ? support::encode_png(picture)
                  : c.stored_as == "jpeg" ? support::encode_jpeg(picture, 95)
                  : c.stored_as == "gif"  ? support::encode_gif(picture)
                                          : support::encode_webp_lossless(picture);
    ASSERT_TRUE(stored);
    // The MIME type is deliberately unhelpful: the format is read from the bytes.
    Outcome out = paste(ClipboardContent::image(*stored, "image/x-unknown"), atoms.*c.target);
    ASSERT_TRUE(out.result) << out.result.error().message();
    ASSERT_NE(out.notify.property, XCB_NONE);
    const auto delivered = bytes_of(out.property.bytes);
    // Checks that the output really was re-encoded into the asked format, not just relabelled.
    EXPECT_EQ(support::detect_image_format(delivered), c.delivered);
    auto decoded = support::decode_image(delivered);
    ASSERT_TRUE(decoded) << decoded.error().message;
    expect_two_colours(*decoded, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConversionTest,
    ::testing::ValuesIn(std::vector<ConversionCase>{
        {"PngToJpeg", "png", &Atoms::image_jpeg, support::ImageFormat::Jpeg, 40},
        {"PngToWebp", "png", &Atoms::image_webp, support::ImageFormat::Webp, 0},
        {"PngToGif", "png", &Atoms::image_gif, support::ImageFormat::Gif, 8},
        {"JpegToPng", "jpeg", &Atoms::image_png, support::ImageFormat::Png, 40},
        {"GifToPng", "gif", &Atoms::image_png, support::ImageFormat::Png, 8},
        {"WebpToJpeg", "webp", &Atoms::image_jpeg, support::ImageFormat::Jpeg, 40},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(ServingTest, WebpIsLossless) {
    support::Picture picture = two_colours();
    // Byte 5 is pixel (1, 0)'s green channel: pixel 1 starts at byte 4, and green is offset 1.
    picture.rgba[5] = 77;  // one odd green value that a lossy encoder would smear
    auto png = support::encode_png(picture);
    Outcome out = paste(ClipboardContent::image(*png, "image/png"), atoms.image_webp);
    ASSERT_TRUE(out.result);
    auto decoded = support::decode_image(bytes_of(out.property.bytes));
    ASSERT_TRUE(decoded);
    // Every byte must match, so any lossy step in the WebP path would fail here.
    EXPECT_EQ(decoded->rgba, picture.rgba);
}

struct ImageFailureCase {
    std::string name;
    std::string stored;
    std::string mime;
    xcb_atom_t Atoms::*target;
};

class ImageFailureTest : public ServingTest, public ::testing::WithParamInterface<ImageFailureCase> {};

// Each case here fails while decoding or encoding an image. The paste is refused, and the serving
// call reports an `Image` error instead of success.
TEST_P(ImageFailureTest, IsRefusedAndReportedAsImageError) {
    Outcome out = paste(ClipboardContent::image(bytes_of(GetParam().stored), GetParam().mime), atoms.*GetParam().target);
    EXPECT_EQ(out.notify.property, XCB_NONE);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().kind(), Error::Kind::Image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFailureTest,
    ::testing::ValuesIn(std::vector<ImageFailureCase>{
        {"BmpAskedOfPng", string_of(*support::encode_png(two_colours())),
         "image/png", &Atoms::image_bmp},
        {"PngAskedOfBmp", "BM\x36\x00\x00\x00", "image/bmp", &Atoms::image_png},
        {"Undecodable", "not an image at all", "image/gif", &Atoms::image_png},
        {"TruncatedPng", "\x89PNG\r\n\x1a\n\x00\x00", "image/gif", &Atoms::image_jpeg},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(ServingTest, NonImageTargetIsAnUnsupportedTarget) {
    auto converted = TransferManager(*selection).convert_image_format(bytes_of("x"), "image/png", atoms.utf8_string);
    ASSERT_FALSE(converted);
    // The message carries the target atom's number, so the failing target can be found in the
    // logs.
    EXPECT_EQ(converted.error().message(), "unsupported target: " + std::to_string(atoms.utf8_string));
}

TEST_F(ServingTest, AnswerBeyondTheMaximumRequestLengthIsRefused) {
    // The maximum request length is counted in 4-byte units. An answer this many bytes, plus the
    // request header, cannot fit in one ChangeProperty.
    const std::size_t max_bytes = std::size_t(xcb_get_maximum_request_length(conn.get())) * 4;
    std::vector<std::uint8_t> huge(max_bytes, 0x42);
    Outcome out = paste(ClipboardContent::image(huge, "image/png"), atoms.image_png);
    EXPECT_EQ(out.notify.property, XCB_NONE);
    ASSERT_FALSE(out.result);
    // The size is checked before sending, which is why this is reported as an X11 connection
    // error.
    EXPECT_EQ(out.result.error().kind(), Error::Kind::X11Connection);
    // The connection survives and serves the next paste.
    EXPECT_EQ(xcb_connection_has_error(conn.get()), 0);
    Outcome next = paste(ClipboardContent::text("still here"), atoms.utf8_string);
    ASSERT_TRUE(next.result);
    EXPECT_EQ(next.property.bytes, "still here");
}

struct PasteClientCase {
    std::string name;
    std::vector<std::string> argv;
};

class PasteClientTest : public ServingTest, public ::testing::WithParamInterface<PasteClientCase> {};

TEST_P(PasteClientTest, RealClientPastesTheServedText) {
    const std::string text = "served \xe2\x9c\x93 text";
    ChildProcess client(server.display(), GetParam().argv);
    // Serve until the client has its answer and exits.
    while (client.running()) {
        auto event = test::next_event(conn.get(), std::chrono::milliseconds(50));
        if (event && test::type_of(*event) == XCB_SELECTION_REQUEST) {
            ASSERT_TRUE(TransferManager(*selection).handle_selection_request(
                *reinterpret_cast<xcb_selection_request_event_t*>(event.get()), ClipboardContent::text(text)));
        }
    }
    std::string pasted;
    // Gathers the client's output line by line until a 100 ms read brings nothing more.
    while (auto line = client.read_line(std::chrono::milliseconds(100)))
        pasted += *line;
    EXPECT_EQ(pasted, text);
}

INSTANTIATE_TEST_SUITE_P(Clients, PasteClientTest,
                         ::testing::ValuesIn(std::vector<PasteClientCase>{
                             {"Xclip", {"xclip", "-o", "-selection", "clipboard"}},
                             {"XclipTargets", {"sh", "-c", "xclip -o -selection clipboard -t STRING; echo"}},
                             {"Xsel", {"xsel", "--clipboard", "--output"}},
                         }),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace stashel::x11
