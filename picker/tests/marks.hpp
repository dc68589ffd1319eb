#pragma once

// The marks drawn across a band of pixels, from the left: a mark runs from a
// column with a drawn pixel to the next column with none, cut to the lines it
// covers. Two marks drawn alike at the same offset compare equal.

#include <cstdint>
#include <functional>
#include <vector>

namespace stashel::picker::test {

struct Mark {
    std::uint32_t left = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels{};
    friend bool operator==(const Mark&, const Mark&) = default;
};

// 0xRRGGBB of the pixel at x, y in the band.
using PixelAt = std::function<std::uint32_t(std::uint32_t x, std::uint32_t y)>;

// Every mark of the width x height band, left to right, where a pixel is
// drawn when it is not `background`.
std::vector<Mark> marks(std::uint32_t width, std::uint32_t height, std::uint32_t background, const PixelAt& pixel);

} // namespace stashel::picker::test
