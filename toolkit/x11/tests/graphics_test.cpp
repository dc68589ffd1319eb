/*
 * Tests create_gc and put_image against an Xvfb server. The fixture opens the Connection under
 * test plus a second client, XPeer, through which server state is probed apart from that
 * connection. sync makes a GetInputFocus round trip so the server has handled earlier requests
 * before a check. One test frees a GC and confirms the server then rejects it. The other sends a
 * 600x420 ARGB image larger than a core request, counts the requests it took, and reads the image
 * back.
 */
#include "graphics.hpp"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "window.hpp"
#include "x_peer.hpp"
#include "xvfb_server.hpp"

namespace tovik {
namespace {

using stashel::testing::XvfbServer;

class GraphicsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.failure();
        auto c = Connection::connect(server.display());
        ASSERT_TRUE(c) << c.error().message();
        conn = *c;
        peer = std::make_unique<xtest::XPeer>(server.display());
        ASSERT_TRUE(peer->ok());
    }

    Window create(std::uint32_t width, std::uint32_t height) {
        // With argb set, the window has 4 bytes per pixel, which filled and pixel_at rely on.
        auto window = Window::create(conn, WindowConfig{.width = width, .height = height, .argb = true});
        EXPECT_TRUE(window) << window.error().message();
        return std::move(*window);
    }

    // Whether the server still knows the GC: a checked ChangeGC on a freed
    // one fails with BadGContext.
    bool gc_exists(std::uint32_t gc) {
        std::uint32_t value = 1;
        Reply<xcb_generic_error_t> error(
            xcb_request_check(peer->raw(), xcb_change_gc_checked(peer->raw(), gc, XCB_GC_LINE_WIDTH, &value)));
        // An empty Reply means the checked request raised no error.
        return !error;
    }

    // The reply can only arrive after the server has processed every earlier request on conn.
    void sync() { free(xcb_get_input_focus_reply(conn.raw(), xcb_get_input_focus(conn.raw()), nullptr)); }

    XvfbServer server;
    Connection conn;
    std::unique_ptr<xtest::XPeer> peer;
};

// Rows of `width` pixels, 4 bytes each, all of one value.
std::vector<std::uint8_t> filled(std::uint32_t width, std::uint32_t height, std::uint32_t pixel) {
    // Widening to size_t before multiplying keeps width * height * 4 from overflowing 32 bits.
    std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4)
        std::memcpy(bytes.data() + i, &pixel, 4);
    return bytes;
}

std::uint32_t pixel_at(const xcb_get_image_reply_t& image, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    std::uint32_t pixel;
    // Rows are read as width * 4 bytes with no padding, so pixel (x, y) starts at (y * width + x)
    // * 4.
    std::memcpy(&pixel, xcb_get_image_data(&image) + (std::size_t{y} * width + x) * 4, 4);
    return pixel;
}

TEST_F(GraphicsTest, GcIsFreedWhenReleased) {
    Window window = create(20, 20);
    auto gc = create_gc(conn, window.id);
    ASSERT_TRUE(gc) << gc.error().message();
    std::uint32_t id = gc->get().value;
    ASSERT_NE(id, 0u);
    sync();
    EXPECT_TRUE(gc_exists(id));

    // The reset gives up the GC, and the flush sends the resulting request before the server is
    // asked again.
    gc->reset();
    ASSERT_TRUE(conn.flush());
    sync();
    EXPECT_FALSE(gc_exists(id));
}

TEST_F(GraphicsTest, WholePopupSizedImageArrivesInOneRequest) {
    constexpr std::uint32_t width = 600, height = 420;
    Window window = create(width, height);
    auto gc = create_gc(conn, window.id);
    ASSERT_TRUE(gc) << gc.error().message();
    std::vector<std::uint8_t> pixels = filled(width, height, 0xff336699);
    // A different last row shows that every row of the image arrived.
    std::uint32_t last = 0xffcc0000;
    for (std::uint32_t x = 0; x < width; ++x)
        std::memcpy(pixels.data() + (std::size_t{height - 1} * width + x) * 4, &last, 4);

    // 600 * 420 * 4 = 1'008'000 bytes must exceed the setup limit, which is counted in 4-byte
    // units and so is multiplied by 4.
    ASSERT_GT(pixels.size(), std::size_t{xcb_get_setup(conn.raw())->maximum_request_length} * 4)
        << "the image fits a core request, so BIG-REQUESTS is not exercised";
    // The first large request makes XCB enable BIG-REQUESTS with a request of its own.
    ASSERT_GE(std::size_t{xcb_get_maximum_request_length(conn.raw())} * 4, pixels.size() + 24);
    // Taken after xcb_get_maximum_request_length has already issued its BIG-REQUESTS request.
    // PutImage plus this second NoOperation should then advance the sequence by exactly 2.
    std::uint32_t sequence_before = xcb_no_operation(conn.raw()).sequence;
    auto put = put_image(conn, ImageTarget{.drawable = window.id, .gc = gc->get().value, .width = width,
                                           .height = height, .depth = window.depth},
                         pixels);
    ASSERT_TRUE(put) << put.error().message();
    EXPECT_EQ(xcb_no_operation(conn.raw()).sequence, sequence_before + 2) << "PutImage took more than one request";
    ASSERT_TRUE(conn.flush());
    sync();

    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        conn.raw(), xcb_get_image(conn.raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, 0, 0, width, height, ~0u),
        nullptr));
    ASSERT_TRUE(image);
    EXPECT_EQ(pixel_at(*image, width, 0, 0), 0xff336699);
    // The second-to-last row is still the fill colour, so the red of the last row comes only from
    // the loop above.
    EXPECT_EQ(pixel_at(*image, width, width - 1, height - 2), 0xff336699);
    EXPECT_EQ(pixel_at(*image, width, 17, height - 1), 0xffcc0000);
}

} // namespace
} // namespace tovik
