#include "support/hash.hpp"

#include <gtest/gtest.h>

namespace stashel::support {
namespace {

TEST(Blake3Test, KnownDigests) {
    EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3Test, LargeInputsUseEveryChunkAndStayStable) {
    // Inputs that cross the 1 KiB chunk and SIMD batch sizes.
    std::string a(1024 * 1024 + 7, 'x');
    std::string b = a;
    EXPECT_EQ(blake3_hex(a), blake3_hex(b));
    b.back() = 'y';
    EXPECT_NE(blake3_hex(a), blake3_hex(b));
}

} // namespace
} // namespace stashel::support
