/*
 * Checks Surface, an image surface wrapper built on cairo, against its pixel bytes. The tests
 * cover creation sizes, clearing, and reading the pixels back through data() and pixels::at with
 * the surface's stride. A maintainer should note the order rules they pin down: data() is refused
 * while a context from context() is alive, and both reading and clearing fail once the cairo
 * surface has been finished.
 */
#include "surface.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "pixels.hpp"

namespace tovik {
namespace {

// 1'008'000 is a stride of 600 × 4 bytes for ARGB32 (2400) times 420 rows, all zero for a fresh
// surface.
TEST(SurfaceTest, NewSurfaceIsTransparentAndItsDataCoversStrideTimesHeight) {
    auto surface = Surface::make(600, 420);
    ASSERT_TRUE(surface) << surface.error().message();
    EXPECT_EQ(surface->width, 600u);
    EXPECT_EQ(surface->height, 420u);
    auto data = surface->data();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 1'008'000u);
    EXPECT_TRUE(std::all_of(data->begin(), data->end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(SurfaceTest, SurfaceWithoutPixelsHasEmptyData) {
    // Each of the three shapes, with a zero on either side or both, must still be created and must
    // give an empty buffer rather than an error.
    for (auto [w, h] : {std::pair{0u, 0u}, std::pair{0u, 10u}, std::pair{10u, 0u}}) {
        auto surface = Surface::make(w, h);
        ASSERT_TRUE(surface) << w << "x" << h << ": " << surface.error().message();
        auto data = surface->data();
        ASSERT_TRUE(data) << w << "x" << h << ": " << data.error().message();
        EXPECT_TRUE(data->empty()) << w << "x" << h;
    }
}

TEST(SurfaceTest, SizesCairoRefusesAreCairoErrors) {
    // Cairo rejects both shapes, one too wide and one too tall, and the error must carry cairo's
    // own status and message unchanged.
    for (auto [w, h] : {std::pair{40000u, 10u}, std::pair{10u, 4'000'000'000u}}) {
        auto surface = Surface::make(w, h);
        ASSERT_FALSE(surface) << w << "x" << h;
        EXPECT_EQ(surface.error(), RenderError::cairo(CAIRO_STATUS_INVALID_SIZE));
        EXPECT_EQ(surface.error().message(), "cairo error: Invalid Size");
    }
}

TEST(SurfaceTest, ClearReplacesEveryPixelAlphaIncluded) {
    auto surface = Surface::make(8, 8);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(surface->clear(Color{1.0, 1.0, 1.0, 1.0}));
    // Clearing to white first shows that clear replaces pixels: blending half-alpha red over white
    // would leave green above zero.
    ASSERT_TRUE(surface->clear(Color{1.0, 0.0, 0.0, 0.5}));
    auto data = surface->data();
    ASSERT_TRUE(data);
    pixels::Argb first = pixels::at(*data, surface->stride(), 0, 0);
    // Alpha 0.5 scales to 127.5, so 127 or 128 both pass. Premultiplied red at full intensity then
    // equals alpha.
    EXPECT_NEAR(first.a, 128, 1);
    EXPECT_EQ(first.r, first.a) << "premultiplied red at half alpha";
    EXPECT_EQ(first.g, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(pixels::at(*data, surface->stride(), x, y), first) << x << "," << y;

    // A fully transparent clear must still zero every byte, which painting over the red would not
    // do.
    ASSERT_TRUE(surface->clear(Color{0, 0, 0, 0}));
    data = surface->data();
    EXPECT_TRUE(std::all_of(data->begin(), data->end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(SurfaceTest, DataIsRefusedWhileAContextIsAlive) {
    auto surface = Surface::make(4, 4);
    ASSERT_TRUE(surface);
    {
        auto cr = surface->context();
        ASSERT_TRUE(cr);
        cairo_set_source_rgba(cr->get(), 0, 0, 1, 1);
        cairo_paint(cr->get());
        auto refused = surface->data();
        ASSERT_FALSE(refused);
        // A live context keeps the pixels from being read, and the error reported is
        // surface_creation_failed.
        EXPECT_EQ(refused.error(), RenderError::surface_creation_failed());
    }
    // The context is out of scope here, so reading works again and shows the opaque blue it
    // painted.
    auto data = surface->data();
    ASSERT_TRUE(data);
    EXPECT_EQ(pixels::at(*data, surface->stride(), 3, 3), (pixels::Argb{255, 0, 0, 255}));
}

TEST(SurfaceTest, FinishedSurfaceCannotBeRead) {
    auto surface = Surface::make(4, 4);
    ASSERT_TRUE(surface);
    // Finishing the cairo surface directly makes both data() and clear() fail, each with its own
    // error kind.
    cairo_surface_finish(surface->surface.get());
    auto data = surface->data();
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), RenderError::surface_creation_failed());
    auto cleared = surface->clear(Color{1, 1, 1, 1});
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), RenderError::context_creation_failed());
}

} // namespace
} // namespace tovik
