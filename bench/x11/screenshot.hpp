#pragma once

#include <random>

#include "support/image.hpp"

namespace stashel::bench {

// A 1920x1080 picture that encodes like a desktop screenshot: flat panels and
// windows, a gradient wallpaper, and rows of small high-contrast glyph-like
// marks standing in for text.
inline support::Picture screenshot(std::uint32_t width = 1920, std::uint32_t height = 1080) {
    support::Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* px = &picture.rgba[(std::size_t(y) * width + x) * 4];
        px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
    };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            put(x, y, std::uint8_t(40 + y * 60 / height), std::uint8_t(60 + x * 80 / width), 120);
    std::mt19937 random(1);
    struct Box {
        std::uint32_t x, y, w, h;
        std::uint8_t shade;
    };
    const Box windows[] = {{0, 0, width, 32, 0x30}, {100, 80, 900, 700, 0xf4}, {700, 200, 1100, 800, 0xfa},
                           {60, 820, 500, 240, 0xe8}};
    for (const Box& box : windows) {
        for (std::uint32_t y = box.y; y < std::min(height, box.y + box.h); ++y)
            for (std::uint32_t x = box.x; x < std::min(width, box.x + box.w); ++x)
                put(x, y, box.shade, box.shade, box.shade);
        // Lines of "text": 7x11 cells with a random pattern of dark pixels.
        for (std::uint32_t line = box.y + 40; line + 11 < box.y + box.h && line + 11 < height; line += 18)
            for (std::uint32_t cell = box.x + 20; cell + 7 < box.x + box.w - 20 && cell + 7 < width; cell += 8) {
                if (random() % 6 == 0)
                    continue;  // a space
                const std::uint32_t glyph = random();
                for (std::uint32_t dy = 0; dy < 11; ++dy)
                    for (std::uint32_t dx = 0; dx < 7; ++dx)
                        if ((glyph >> ((dy * 7 + dx) % 31)) & 1)
                            put(cell + dx, line + dy, 0x20, 0x20, 0x28);
            }
    }
    return picture;
}

} // namespace stashel::bench
