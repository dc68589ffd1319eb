#include "support/image.hpp"

#include <array>
#include <string>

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

// Crafted files: headers written byte by byte, with only as much data after
// them as a decoder needs to reach the declared size.

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xff);
}

void put_be16(std::string& out, std::uint32_t v) {
    out += char((v >> 8) & 0xff);
    out += char(v & 0xff);
}

void put_le16(std::string& out, std::uint32_t v) {
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}

void put_le32(std::string& out, std::uint32_t v) {
    put_le16(out, v & 0xffff);
    put_le16(out, v >> 16);
}

std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xffffffff;
    for (unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void png_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_be32(out, std::uint32_t(data.size()));
    std::string body = std::string(type) + std::string(data);
    out += body;
    put_be32(out, crc32(body));
}

std::string png_header(std::uint32_t width, std::uint32_t height) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    png_chunk(out, "IEND", "");
    return out;
}

std::string jpeg_header(std::uint32_t width, std::uint32_t height) {
    std::string out("\xff\xd8", 2);
    out += std::string("\xff\xc0\x00\x0b\x08", 5);  // baseline frame, 8-bit samples
    put_be16(out, height);
    put_be16(out, width);
    out += std::string("\x01\x01\x11\x00", 4);                            // one grey component
    out += std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);  // its scan
    out += std::string(16, '\0');
    out += std::string("\xff\xd9", 2);
    return out;
}

std::string webp_lossless_header(std::uint32_t width, std::uint32_t height) {
    std::string out = "RIFF";
    put_le32(out, 20);
    out += "WEBPVP8L";
    put_le32(out, 8);
    out += '\x2f';
    put_le32(out, (width - 1) | (height - 1) << 14);
    out += std::string(3, '\0');
    return out;
}

// A GIF: a screen with a four-colour table (black, red, green, blue), then
// frames and extensions appended by the functions below, then the trailer.
std::string gif_screen(std::uint32_t width, std::uint32_t height) {
    std::string out = "GIF89a";
    put_le16(out, width);
    put_le16(out, height);
    out += std::string("\x81\x00\x00", 3);
    out += std::string("\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff", 12);
    return out;
}

// LZW data of two-bit pixels without compression: a clear code before every
// pair of pixels keeps the codes three bits wide.
std::string gif_lzw(const std::vector<std::uint8_t>& pixels) {
    constexpr unsigned clear = 4, end = 5;
    std::string packed;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](unsigned c) {
        bits |= c << count;
        count += 3;
        while (count >= 8) {
            packed += char(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    };
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (i % 2 == 0)
            code(clear);
        code(pixels[i]);
    }
    code(end);
    if (count > 0)
        packed += char(bits & 0xff);
    std::string out(1, '\x02');  // the minimum code size
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        out += char(n);
        out += packed.substr(at, n);
    }
    out += '\0';
    return out;
}

struct GifFrame {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // in the order they are stored
    bool interlaced = false;
    bool local_colours = false;  // a local table of white, red, green, blue
};

void gif_frame(std::string& out, const GifFrame& frame) {
    out += '\x2c';
    put_le16(out, frame.left);
    put_le16(out, frame.top);
    put_le16(out, frame.width);
    put_le16(out, frame.height);
    out += char((frame.interlaced ? 0x40 : 0) | (frame.local_colours ? 0x81 : 0));
    if (frame.local_colours)
        out += std::string("\xff\xff\xff\xff\x00\x00\x00\xff\x00\x00\x00\xff", 12);
    out += gif_lzw(frame.pixels);
}

void gif_transparent(std::string& out, std::uint8_t index) {
    out += std::string("\x21\xf9\x04\x01\x00\x00", 6);
    out += char(index);
    out += '\0';
}

std::string gif(std::uint32_t width, std::uint32_t height, const std::vector<GifFrame>& frames) {
    std::string out = gif_screen(width, height);
    for (const GifFrame& frame : frames)
        gif_frame(out, frame);
    return out + ";";
}

struct OversizeCase {
    std::string name;
    std::string bytes;
    std::string error;
};

void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }

class OversizeTest : public ::testing::TestWithParam<OversizeCase> {};

// The limit is 8192 x 8192 pixels: each of these declares one column more,
// or far more, and is refused from its header, before pixels are allocated.
TEST_P(OversizeTest, IsRefusedFromItsHeader) {
    auto decoded = decode_image(bytes(GetParam().bytes));
    ASSERT_FALSE(decoded) << decoded->width << "x" << decoded->height;
    EXPECT_EQ(decoded.error().message, GetParam().error);
}

const std::vector<std::uint8_t> sixteen_pixels(16, 0);

INSTANTIATE_TEST_SUITE_P(
    Limit, OversizeTest,
    ::testing::ValuesIn(std::vector<OversizeCase>{
        {"Png", png_header(8193, 8192), "Png: image dimensions too large"},
        {"Jpeg", jpeg_header(8193, 8192), "Jpeg: image dimensions too large"},
        {"WebpLossless", webp_lossless_header(8193, 8192), "WebP: image dimensions too large"},
        {"GifScreen", gif(8193, 8192, {{0, 0, 4, 4, sixteen_pixels}}), "Gif: image dimensions too large"},
        // A bomb: a tiny screen, a frame declaring 46340 x 46340, then a short LZW stream.
        {"GifFrameOnTinyScreen", gif(1, 1, {{0, 0, 46340, 46340, sixteen_pixels}}), "Gif: image dimensions too large"},
        {"GifFrameOutsideTheScreen", gif(1, 1, {{60000, 60000, 8193, 8192, sixteen_pixels}}),
         "Gif: image dimensions too large"},
        {"GifLaterFrame", gif(1, 1, {{0, 0, 1, 1, {1}}, {0, 0, 46340, 46340, sixteen_pixels}}),
         "Gif: image dimensions too large"},
    }),
    [](const auto& info) { return info.param.name; });

std::array<std::uint8_t, 4> pixel(const Picture& picture, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* px = &picture.rgba[(std::size_t(y) * picture.width + x) * 4];
    return {px[0], px[1], px[2], px[3]};
}

constexpr std::array<std::uint8_t, 4> clear{0, 0, 0, 0}, black{0, 0, 0, 255}, red{255, 0, 0, 255},
    green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};

TEST(GifDecoding, AnInterlacedFrameHasItsRowsInPlace) {
    // Ten rows stored in the passes 0 8 | 4 | 2 6 | 1 3 5 7 9; row r has colour r % 4.
    std::vector<std::uint8_t> stored;
    for (int row : {0, 8, 4, 2, 6, 1, 3, 5, 7, 9})
        stored.insert(stored.end(), 2, std::uint8_t(row % 4));
    const std::array<std::uint8_t, 4> colours[] = {black, red, green, blue};
    // On a screen of five rows, the frame's lower half falls outside.
    for (std::uint32_t height : {10u, 5u}) {
        auto decoded = decode_image(bytes(gif(2, height, {{0, 0, 2, 10, stored, true}})));
        ASSERT_TRUE(decoded) << decoded.error().message;
        ASSERT_EQ(decoded->height, height);
        for (std::uint32_t y = 0; y < height; ++y) {
            EXPECT_EQ(pixel(*decoded, 0, y), colours[y % 4]) << "row " << y << " of " << height;
            EXPECT_EQ(pixel(*decoded, 1, y), colours[y % 4]) << "row " << y << " of " << height;
        }
    }
}

TEST(GifDecoding, TheFirstFrameIsClippedToTheScreenOnATransparentCanvas) {
    // A 3x3 frame at (2, 1) on a 4x3 screen: its last column and row fall outside.
    // The second frame, all blue, is not drawn.
    auto decoded = decode_image(bytes(gif(4, 3, {{2, 1, 3, 3, {1, 2, 3, 0, 1, 0, 3, 3, 3}, false, true},
                                                  {0, 0, 4, 3, std::vector<std::uint8_t>(12, 3)}})));
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->width, 4u);
    ASSERT_EQ(decoded->height, 3u);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(pixel(*decoded, x, y), clear) << x << "," << y;
    EXPECT_EQ(pixel(*decoded, 2, 0), clear);
    EXPECT_EQ(pixel(*decoded, 3, 0), clear);
    // The local table: white, red, green, blue.
    EXPECT_EQ(pixel(*decoded, 2, 1), red);
    EXPECT_EQ(pixel(*decoded, 3, 1), green);
    EXPECT_EQ(pixel(*decoded, 2, 2), white);
    EXPECT_EQ(pixel(*decoded, 3, 2), red);
}

TEST(GifDecoding, AFrameWhollyOutsideTheScreenLeavesItTransparent) {
    for (GifFrame frame : {GifFrame{5, 0, 3, 3, std::vector<std::uint8_t>(9, 1)},
                           GifFrame{0, 5, 3, 3, std::vector<std::uint8_t>(9, 1), true}}) {
        auto decoded = decode_image(bytes(gif(2, 2, {frame})));
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->rgba, std::vector<std::uint8_t>(16, 0));
    }
}

TEST(GifDecoding, TheTransparentColourBeforeTheFirstFrameIsKeptClear) {
    std::string file = gif_screen(3, 1);
    gif_transparent(file, 2);
    gif_frame(file, {0, 0, 3, 1, {1, 2, 3}});
    auto decoded = decode_image(bytes(file + ";"));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(pixel(*decoded, 0, 0), red);
    EXPECT_EQ(pixel(*decoded, 1, 0), clear);
    EXPECT_EQ(pixel(*decoded, 2, 0), blue);
}

// Only the first frame is drawn, but the file is read to its end.
TEST(GifDecoding, AFileCutAfterItsFirstFrameIsRefused) {
    const std::string file = gif(1, 1, {{0, 0, 1, 1, {1}}, {0, 0, 1, 1, {2}}});
    auto whole = decode_image(bytes(file));
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(pixel(*whole, 0, 0), red);
    for (std::size_t cut : {1, 3})  // the trailer; the end of the second frame's data
        EXPECT_FALSE(decode_image(bytes(file.substr(0, file.size() - cut)))) << cut;
}

} // namespace
} // namespace stashel::support
