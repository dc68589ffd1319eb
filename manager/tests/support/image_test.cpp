#include "support/image.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <png.h>
#include <jpeglib.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "image_bombs.hpp"
#include "mapped_bytes.hpp"

// libpng opens a zlib stream for each compression of a picture's data: this
// stands in for zlib's opening function to count them, and passes on to it.
namespace {
int deflate_streams = 0;
}

extern "C" int deflateInit2_(void* stream, int level, int method, int window_bits, int mem_level, int strategy,
                             const char* version, int stream_size) {
    using Open = int (*)(void*, int, int, int, int, int, const char*, int);
    static const auto open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "deflateInit2_"));
    ++deflate_streams;
    return open(stream, level, method, window_bits, mem_level, strategy, version, stream_size);
}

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

// A file of a table, and the error it is refused with, if it is.
struct FileCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string error = {};
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class OversizeTest : public ::testing::TestWithParam<FileCase> {};

// The limit is 8192 x 8192 pixels: each of these declares one column more,
// or far more, and is refused from its header, before pixels are allocated.
TEST_P(OversizeTest, IsRefusedFromItsHeader) {
    auto decoded = decode_image(GetParam().bytes);
    ASSERT_FALSE(decoded) << decoded->width << "x" << decoded->height;
    EXPECT_EQ(decoded.error().message, GetParam().error);
}

const std::vector<std::uint8_t> sixteen_pixels(16, 0);

INSTANTIATE_TEST_SUITE_P(
    Limit, OversizeTest,
    ::testing::ValuesIn(std::vector<FileCase>{
        {"Png", bytes(png_header(8193, 8192)), "Png: image dimensions too large"},
        {"Jpeg", bytes(jpeg_header(8193, 8192)), "Jpeg: image dimensions too large"},
        {"WebpLossless", bytes(webp_lossless_header(8193, 8192)), "WebP: image dimensions too large"},
        {"GifScreen", bytes(gif(8193, 8192, {{0, 0, 4, 4, sixteen_pixels}})), "Gif: image dimensions too large"},
        // A bomb: a tiny screen, a frame declaring 46340 x 46340, then a short LZW stream.
        {"GifFrameOnTinyScreen", bytes(gif(1, 1, {{0, 0, 46340, 46340, sixteen_pixels}})), "Gif: image dimensions too large"},
        {"GifFrameOutsideTheScreen", bytes(gif(1, 1, {{60000, 60000, 8193, 8192, sixteen_pixels}})),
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

// With two control blocks before the frame, the last one counts.
TEST(GifDecoding, TheTransparentColourBeforeTheFirstFrameIsKeptClear) {
    for (const auto& transparent : {std::vector<std::uint8_t>{2}, std::vector<std::uint8_t>{1, 2}}) {
        std::string file = gif_screen(3, 1);
        for (std::uint8_t index : transparent)
            gif_transparent(file, index);
        gif_frame(file, {0, 0, 3, 1, {1, 2, 3}});
        auto decoded = decode_image(bytes(file + ";"));
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(pixel(*decoded, 0, 0), red) << transparent.size();
        EXPECT_EQ(pixel(*decoded, 1, 0), clear) << transparent.size();
        EXPECT_EQ(pixel(*decoded, 2, 0), blue) << transparent.size();
    }
}

class LaterDamageTest : public ::testing::TestWithParam<FileCase> {};

// Decoding stops once the first frame is drawn: what follows it is never
// read, so damage there, or a frame bomb, still gives the first frame.
TEST_P(LaterDamageTest, GivesTheFirstFrame) {
    auto decoded = decode_image(GetParam().bytes);
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->rgba.size(), 4u);
    EXPECT_EQ(pixel(*decoded, 0, 0), red);
}

// A 1x1 red frame, then what the case appends.
std::vector<std::uint8_t> red_dot_then(std::string_view rest) {
    std::string file = gif_screen(1, 1);
    gif_frame(file, {0, 0, 1, 1, {1}});
    return bytes(file + std::string(rest));
}

std::string second_frame(std::uint32_t width, std::uint32_t height, std::size_t cut = 0) {
    std::string frame;
    gif_frame(frame, {0, 0, width, height, sixteen_pixels});
    return frame.substr(0, frame.size() - cut);
}

INSTANTIATE_TEST_SUITE_P(
    FirstFrame, LaterDamageTest,
    ::testing::ValuesIn(std::vector<FileCase>{
        {"NoTrailer", red_dot_then("")},
        {"SecondFrameCutInItsDescriptor", red_dot_then(second_frame(4, 4).substr(0, 6))},
        {"SecondFrameCutInItsData", red_dot_then(second_frame(4, 4, 3))},
        {"ZeroWidthSecondFrame", red_dot_then(second_frame(0, 4) + ";")},
        {"StrayByteBetweenFrames", red_dot_then("\x01" + second_frame(4, 4) + ";")},
        {"HugeSecondFrame", red_dot_then(second_frame(46340, 46340) + ";")},
    }),
    [](const auto& info) { return info.param.name; });

TEST(GifDecoding, AFileCutInsideItsFirstFrameIsRefused) {
    const std::string file = gif(2, 2, {{0, 0, 2, 2, {1, 2, 3, 1}}});
    ASSERT_TRUE(decode_image(bytes(file)));
    for (std::size_t cut : {3, 8})  // in the frame's data; in its descriptor
        EXPECT_FALSE(decode_image(bytes(file.substr(0, file.size() - cut)))) << cut;
}

class ScanLimitTest : public ::testing::TestWithParam<FileCase> {};

// Each scan of a progressive JPEG is a pass over the whole picture: more than
// 500 are refused before any is decoded. Without an error, the case decodes
// to an even grey.
TEST_P(ScanLimitTest, HoldsTheScansToTheLimit) {
    auto decoded = decode_image(GetParam().bytes);
    if (!GetParam().error.empty()) {
        ASSERT_FALSE(decoded) << decoded->width << "x" << decoded->height;
        EXPECT_EQ(decoded.error().message, GetParam().error);
        return;
    }
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->width, 40u);
    ASSERT_EQ(decoded->height, 24u);
    for (std::uint32_t y = 0; y < 24; y += 7)
        for (std::uint32_t x = 0; x < 40; x += 13)
            EXPECT_EQ(pixel(*decoded, x, y), (std::array<std::uint8_t, 4>{128, 128, 128, 255})) << x << "," << y;
}

// A comment segment full of start-of-scan markers, put after the start of image.
std::vector<std::uint8_t> with_comment_of_scan_markers(std::vector<std::uint8_t> file) {
    std::vector<std::uint8_t> comment{0xff, 0xfe, 0x04, 0xb2};  // 1200 bytes after the length
    for (int i = 0; i < 600; ++i)
        comment.insert(comment.end(), {0xff, 0xda});
    file.insert(file.begin() + 2, comment.begin(), comment.end());
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Scans, ScanLimitTest,
    ::testing::ValuesIn(std::vector<FileCase>{
        {"Ten", testing::progressive_jpeg(40, 24, 9)},
        {"FiveHundred", testing::progressive_jpeg(40, 24, 499)},
        {"FiveHundredAndOne", testing::progressive_jpeg(40, 24, 500), "Jpeg: more than 500 scans"},
        {"FiftySixThousand", testing::progressive_jpeg(40, 24, 55999), "Jpeg: more than 500 scans"},
        {"MarkersInsideASegmentAreNotScans", with_comment_of_scan_markers(testing::progressive_jpeg(40, 24, 9))},
        // Scans behind bytes that the decoder passes over, which a reader of
        // the markers could take for a segment and its length.
        {"FiveHundredBehindAZeroBetweenSegments",
         testing::progressive_jpeg(40, 24, 499, testing::HiddenScans::zero_between_segments)},
        {"FiveHundredAndOneBehindAZeroBetweenSegments",
         testing::progressive_jpeg(40, 24, 500, testing::HiddenScans::zero_between_segments),
         "Jpeg: more than 500 scans"},
        {"FiveHundredBehindFillInScanData",
         testing::progressive_jpeg(40, 24, 499, testing::HiddenScans::fill_in_scan_data)},
        {"FiveHundredAndOneBehindFillInScanData",
         testing::progressive_jpeg(40, 24, 500, testing::HiddenScans::fill_in_scan_data), "Jpeg: more than 500 scans"},
        {"FiveHundredBehindAnUnknownCodeAtARestart",
         testing::progressive_jpeg(40, 24, 499, testing::HiddenScans::unknown_code_at_a_restart)},
        {"FiveHundredAndOneBehindAnUnknownCodeAtARestart",
         testing::progressive_jpeg(40, 24, 500, testing::HiddenScans::unknown_code_at_a_restart),
         "Jpeg: more than 500 scans"},
    }),
    [](const auto& info) { return info.param.name; });

TEST(JpegDecoding, AProgressiveFileOfAnEncoderDecodes) {
    const Picture picture = gradient(64, 48);
    tjhandle tj = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, picture.rgba.data(), 64, 0, 48, TJPF_RGBA, &buffer, &size, TJSAMP_420, 90,
                          TJFLAG_PROGRESSIVE),
              0);
    const std::vector<std::uint8_t> file(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(tj);
    auto decoded = decode_image(file);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 48u);
}

// A 16x16 JPEG of one flat CMYK colour, written by libjpeg in the colour
// space asked for, with or without the Adobe segment.
std::vector<std::uint8_t> cmyk_jpeg(std::array<std::uint8_t, 4> cmyk, J_COLOR_SPACE space, bool adobe) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, space);
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row;
    for (int x = 0; x < 16; ++x)
        row.insert(row.end(), cmyk.begin(), cmyk.end());
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

class CmykTest : public ::testing::TestWithParam<FileCase> {};

// Each file stores 80 % red ink over 20 % black, which is (204, 102, 0): with
// the Adobe segment the values are inverted (255 is no ink), without it they
// are the ink itself.
TEST_P(CmykTest, DecodesToRgb) {
    auto decoded = decode_image(GetParam().bytes);
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->width, 16u);
    for (std::uint32_t y = 0; y < 16; y += 5)
        for (std::uint32_t x = 0; x < 16; x += 5) {
            const auto px = pixel(*decoded, x, y);
            EXPECT_NEAR(px[0], 204, 3) << x << "," << y;
            EXPECT_NEAR(px[1], 102, 3) << x << "," << y;
            EXPECT_NEAR(px[2], 0, 3) << x << "," << y;
            EXPECT_EQ(px[3], 255) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, CmykTest,
                         ::testing::ValuesIn(std::vector<FileCase>{
                             {"CmykAdobe", cmyk_jpeg({255, 128, 0, 204}, JCS_CMYK, true)},
                             {"Cmyk", cmyk_jpeg({0, 127, 255, 51}, JCS_CMYK, false)},
                             {"Ycck", cmyk_jpeg({255, 128, 0, 204}, JCS_YCCK, true)},
                         }),
                         [](const auto& info) { return info.param.name; });

Picture flat(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> colour) {
    Picture picture{width, height, {}};
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
        picture.rgba.insert(picture.rgba.end(), colour.begin(), colour.end());
    return picture;
}

void put_le24(std::string& out, std::uint32_t v) {
    put_le16(out, v & 0xffff);
    out += char(v >> 16);
}

void riff_chunk(std::string& out, std::string_view type, std::string_view data) {
    out += type;
    put_le32(out, std::uint32_t(data.size()));
    out += data;
    if (data.size() % 2)
        out += '\0';
}

// An animation on a canvas of its own size: each frame is placed at (x, y),
// its bitstream the VP8L chunk of our lossless encoder.
struct WebpFrame {
    std::uint32_t x, y;
    Picture picture;
};

std::string animated_webp(std::uint32_t width, std::uint32_t height, const std::vector<WebpFrame>& frames) {
    std::string body = "WEBP";
    std::string vp8x("\x12\0\0\0", 4);  // animation, alpha
    put_le24(vp8x, width - 1);
    put_le24(vp8x, height - 1);
    riff_chunk(body, "VP8X", vp8x);
    riff_chunk(body, "ANIM", std::string("\xff\xff\xff\xff\0\0", 6));  // an opaque white background
    for (const WebpFrame& frame : frames) {
        const auto still = *encode_webp_lossless(frame.picture);
        std::string anmf;
        put_le24(anmf, frame.x / 2);
        put_le24(anmf, frame.y / 2);
        put_le24(anmf, frame.picture.width - 1);
        put_le24(anmf, frame.picture.height - 1);
        put_le24(anmf, 100);
        anmf += '\0';
        anmf.append(still.begin() + 12, still.end());  // after RIFF, its size and WEBP
        riff_chunk(body, "ANMF", anmf);
    }
    std::string out = "RIFF";
    put_le32(out, std::uint32_t(body.size()));
    return out + body;
}

TEST(WebpDecoding, AnAnimationGivesItsFirstFrameOnATransparentCanvas) {
    const std::string file = animated_webp(6, 4, {{2, 2, flat(2, 2, red)}, {0, 0, flat(6, 4, blue)}});
    auto decoded = decode_image(bytes(file));
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->width, 6u);
    ASSERT_EQ(decoded->height, 4u);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(pixel(*decoded, x, y), (x >= 2 && x < 4 && y >= 2 ? red : clear)) << x << "," << y;
}

TEST(WebpDecoding, AnAnimationOfTheEncoderGivesItsFirstFrame) {
    WebPAnimEncoderOptions options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(24, 16, &options);
    ASSERT_TRUE(encoder);
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    const Picture first = gradient(24, 16), second = flat(24, 16, green);
    int timestamp = 0;
    for (const Picture* frame : {&first, &second}) {
        WebPPicture pic;
        ASSERT_TRUE(WebPPictureInit(&pic));
        pic.use_argb = 1;
        pic.width = 24;
        pic.height = 16;
        ASSERT_TRUE(WebPPictureImportRGBA(&pic, frame->rgba.data(), 24 * 4));
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &pic, timestamp, &config));
        WebPPictureFree(&pic);
        timestamp += 100;
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    ASSERT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    const std::vector<std::uint8_t> file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);

    auto decoded = decode_image(file);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 24u);
    EXPECT_EQ(decoded->rgba, first.rgba);
}

TEST(PngEncoding, CompressesThePictureOnce) {
    const Picture picture = gradient(300, 200);
    const int streams = deflate_streams;
    auto encoded = encode_png(picture);
    ASSERT_TRUE(encoded) << encoded.error().message;
    EXPECT_EQ(deflate_streams - streams, 1);
    // The bytes are those of libpng's own writer with its defaults.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 300;
    image.height = 200;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr));
    std::vector<std::uint8_t> expected(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, expected.data(), &size, 0, picture.rgba.data(), 0, nullptr));
    EXPECT_EQ(*encoded, expected);
}

// Where the address space is bounded, the PNG needs room for what it writes,
// not for the largest PNG the picture could make (as much again as the
// picture). Encoded in a child under a bound 32 MiB above what it has mapped.
TEST(PngEncoding, NeedsRoomOnlyForWhatItWrites) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no bound on the address space lets it run";
#endif
    const Picture picture{4096, 4096, std::vector<std::uint8_t>(std::size_t(4096) * 4096 * 4, 200)};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit bound{testing::mapped_bytes(getpid()) + (32 << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &bound) != 0)
            _exit(3);
        try {
            _exit(encode_png(picture) ? 0 : 1);
        } catch (const std::bad_alloc&) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the encoding failed, 2: it ran out of memory, 3: no bound was set";
}

} // namespace
} // namespace stashel::support
