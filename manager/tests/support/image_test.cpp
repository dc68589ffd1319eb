#include "support/image.hpp"

#include <gtest/gtest.h>

namespace stashel::support {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

Picture gradient(std::uint32_t width, std::uint32_t height) {
    Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        picture.rgba[i * 4] = static_cast<std::uint8_t>(i);
        picture.rgba[i * 4 + 1] = static_cast<std::uint8_t>(i / width * 8);
        picture.rgba[i * 4 + 2] = 128;
        picture.rgba[i * 4 + 3] = 255;
    }
    return picture;
}

struct DetectCase {
    std::string name;
    std::string bytes;
    ImageFormat format;
};

class DetectTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectTest, ReadsTheSignature) { EXPECT_EQ(detect_image_format(bytes(GetParam().bytes)), GetParam().format); }

INSTANTIATE_TEST_SUITE_P(Signatures, DetectTest,
                         ::testing::ValuesIn(std::vector<DetectCase>{
                             {"Png", std::string("\x89PNG\r\n\x1a\n", 8), ImageFormat::Png},
                             {"Jpeg", "\xff\xd8\xff\xe0", ImageFormat::Jpeg},
                             {"Gif87", "GIF87a", ImageFormat::Gif},
                             {"Gif89", "GIF89a", ImageFormat::Gif},
                             {"Webp", std::string("RIFF\x10\x00\x00\x00WEBPVP8L", 16), ImageFormat::Webp},
                             {"RiffWithoutWebp", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), ImageFormat::Unknown},
                             {"Bmp", "BM\x36\x00", ImageFormat::Bmp},
                             {"ShortPng", "\x89PN", ImageFormat::Unknown},
                             {"Empty", "", ImageFormat::Unknown},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST(ImageCodecs, EveryEncoderRoundTripsTheSize) {
    const Picture picture = gradient(33, 17);
    for (auto* encode : {+[](const Picture& p) { return encode_png(p); },
                         +[](const Picture& p) { return encode_jpeg(p, 75); },
                         +[](const Picture& p) { return encode_gif(p); },
                         +[](const Picture& p) { return encode_webp_lossless(p); }}) {
        auto encoded = encode(picture);
        ASSERT_TRUE(encoded) << encoded.error().message;
        auto decoded = decode_image(*encoded);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->width, 33u);
        EXPECT_EQ(decoded->height, 17u);
        EXPECT_EQ(decoded->rgba.size(), 33u * 17u * 4u);
    }
    EXPECT_EQ(decode_image(*encode_png(picture))->rgba, picture.rgba);
}

TEST(ImageCodecs, DamagedOrForeignBytesFailWithoutCrashing) {
    const Picture picture = gradient(40, 40);
    for (auto encoded : {*encode_png(picture), *encode_jpeg(picture, 75), *encode_gif(picture),
                         *encode_webp_lossless(picture)}) {
        encoded.resize(encoded.size() / 3);
        auto decoded = decode_image(encoded);
        // A cut JPEG may still decode partly (its rows are then grey); the others must fail.
        if (detect_image_format(encoded) != ImageFormat::Jpeg) {
            EXPECT_FALSE(decoded);
        }
    }
    auto bmp = decode_image(bytes("BM\x36\x00\x00\x00\x00\x00"));
    ASSERT_FALSE(bmp);
    EXPECT_EQ(bmp.error().message, "Bmp: BMP images are not decoded");
    EXPECT_FALSE(decode_image(bytes("plain text")));
}

} // namespace
} // namespace stashel::support
