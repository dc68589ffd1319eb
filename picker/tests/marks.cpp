/*
 * Finds the marks in a band of pixels. Columns are scanned left to right; each maximal run of
 * columns holding any non-background pixel becomes one mark. The mark is then trimmed to the first
 * and last lines that have a drawn pixel within those columns, and its pixels are copied row by
 * row. No top is stored, so the same shape drawn at different heights compares equal.
 */
#include "marks.hpp"

namespace stashel::picker::test {

std::vector<Mark> marks(std::uint32_t width, std::uint32_t height, std::uint32_t background, const PixelAt& pixel) {
    auto drawn = [&](std::uint32_t x, std::uint32_t y) { return pixel(x, y) != background; };
    auto column_drawn = [&](std::uint32_t x) {
        for (std::uint32_t y = 0; y < height; ++y)
            if (drawn(x, y))
                return true;
        return false;
    };
    std::vector<Mark> found;
    std::uint32_t left = 0;
    while (true) {
        while (left < width && !column_drawn(left))
            ++left;
        // No drawn column is left, so all marks are found; a width of zero returns an empty list
        // at once.
        if (left == width)
            return found;
        std::uint32_t right = left;
        // For example, in a band 5 wide with columns 1-2 and 4 drawn, this gives a mark at left 1,
        // width 2, then one at left 4, width 1.
        while (right < width && column_drawn(right))
            ++right;
        auto line_drawn = [&](std::uint32_t y) {
            for (std::uint32_t x = left; x < right; ++x)
                if (drawn(x, y))
                    return true;
            return false;
        };
        std::uint32_t top = 0;
        std::uint32_t bottom = height;
        // The run holds at least one drawn pixel, so the trimming keeps at least one line.
        while (top < bottom && !line_drawn(top))
            ++top;
        while (bottom > top && !line_drawn(bottom - 1))
            --bottom;
        Mark mark{.left = left, .width = right - left, .height = bottom - top};
        for (std::uint32_t y = top; y < bottom; ++y)
            for (std::uint32_t x = left; x < right; ++x)
                mark.pixels.push_back(pixel(x, y));
        found.push_back(std::move(mark));
        left = right;
    }
}

} // namespace stashel::picker::test
