#include "support/image.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fmt/format.h>
#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

namespace stashel::support {

namespace {

FacilityError codec_error(std::string_view codec, std::string message) {
    return FacilityError{
        .message = fmt::format("{}: {}", codec, message),
        .debug = fmt::format("{}({})", codec, debug_quote(message)),
        .causes = {},
    };
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view signature, std::size_t at = 0) {
    return bytes.size() >= at + signature.size() && std::memcmp(bytes.data() + at, signature.data(), signature.size()) == 0;
}

// Width * height * 4 must fit comfortably; a hostile header may claim anything.
bool plausible_size(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t max_pixels = 1ull << 26;  // 8192 x 8192
    return width > 0 && height > 0 && width * height <= max_pixels;
}

std::expected<Picture, FacilityError> decode_png(std::span<const std::uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected(codec_error("Png", image.message));
    // Freed however the read ends; finishing it frees it too.
    const std::unique_ptr<png_image, decltype(&png_image_free)> reading(&image, png_image_free);
    if (!plausible_size(image.width, image.height))
        return std::unexpected(codec_error("Png", "image dimensions too large"));
    image.format = PNG_FORMAT_RGBA;
    Picture picture{image.width, image.height, {}};
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr))
        return std::unexpected(codec_error("Png", image.message));
    return picture;
}

struct TjHandle {
    tjhandle handle;
    ~TjHandle() {
        if (handle)
            tjDestroy(handle);
    }
};

// Every scan of a progressive JPEG is a pass over the whole picture, so the
// decoder's work grows with the number of scans, not only with the pixels: a
// file of 56,000 empty scans at 8192 x 8192 held the loop for minutes. Common
// encoders write about ten scans (at most 2 + 4 per colour component); 500 is
// the limit that decoders of untrusted JPEGs usually set, and it bounds the
// decode to a few seconds at the largest size allowed. The decoder itself
// stops with an error past 500 scans (TJFLAG_LIMITSCANS), however the bytes
// between them read; the marker walk refuses such a file first, before it
// has decoded 500 of them.
constexpr std::size_t max_jpeg_scans = 500;

// What the markers of a JPEG tell before it is decoded.
struct JpegMarkers {
    std::size_t scans = 0;
    // An Adobe APP14 segment before the first scan: its writers store CMYK
    // inverted (0 is full ink), and YCCK is only ever marked by it.
    bool adobe = false;
};

// Walks the markers as the decoder reads them, so that it never counts fewer
// scans than the decoder decodes. A marker is 0xff, any more 0xff (fill),
// then a code other than 0: 0xff 0x00 is a stuffed byte in a scan's data and
// junk between segments, and the decoder passes over it like any other byte
// there. A segment is passed over by its length; a scan's data, and junk, up
// to the next marker that has a length or ends the image. Restarts, TEM and
// the start of image have no length, nor have the codes below 0xc0, which
// name no marker: in a scan's data the decoder passes over them to the next
// restart, and between segments it stops there with an error. Stops at the
// end of the image or where the file is cut.
JpegMarkers read_jpeg_markers(std::span<const std::uint8_t> bytes) {
    JpegMarkers found;
    std::size_t at = 2;  // after the start of image
    while (at < bytes.size()) {
        const auto* ff = static_cast<const std::uint8_t*>(std::memchr(bytes.data() + at, 0xff, bytes.size() - at));
        if (!ff)
            break;
        at = std::size_t(ff - bytes.data()) + 1;
        while (at < bytes.size() && bytes[at] == 0xff)
            ++at;
        if (at == bytes.size())
            break;
        const std::uint8_t marker = bytes[at++];
        if (marker == 0xd9)
            break;
        if (marker < 0xc0 || (marker >= 0xd0 && marker <= 0xd8))
            continue;
        if (at + 2 > bytes.size())
            break;
        const std::size_t length = std::size_t(bytes[at]) << 8 | bytes[at + 1];
        if (marker == 0xee && found.scans == 0 && length >= 14 && at + 7 <= bytes.size() &&
            std::memcmp(bytes.data() + at + 2, "Adobe", 5) == 0)
            found.adobe = true;
        at += std::max<std::size_t>(length, 2);
        if (marker == 0xda && ++found.scans > max_jpeg_scans)
            break;
    }
    return found;
}

// CMYK as the decoder gives it, four bytes a pixel, turned into RGBA in place.
void cmyk_to_rgba(std::vector<std::uint8_t>& pixels, bool inverted) {
    auto product = [](unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); };
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        std::uint8_t* px = &pixels[i];
        const unsigned k = inverted ? px[3] : 255u - px[3];
        for (int c = 0; c < 3; ++c)
            px[c] = product(inverted ? px[c] : 255u - px[c], k);
        px[3] = 255;
    }
}

std::expected<Picture, FacilityError> decode_jpeg(std::span<const std::uint8_t> bytes) {
    TjHandle tj{tjInitDecompress()};
    if (!tj.handle)
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(nullptr)));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0)
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(tj.handle)));
    if (!plausible_size(width, height))
        return std::unexpected(codec_error("Jpeg", "image dimensions too large"));
    const JpegMarkers markers = read_jpeg_markers(bytes);
    if (markers.scans > max_jpeg_scans)
        return std::unexpected(codec_error("Jpeg", fmt::format("more than {} scans", max_jpeg_scans)));
    // CMYK and YCCK are decoded only to CMYK; four bytes a pixel like RGBA.
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    Picture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    picture.rgba.resize(std::size_t(width) * height * 4);
    if (tjDecompress2(tj.handle, bytes.data(), bytes.size(), picture.rgba.data(), width, 0, height,
                      cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(tj.handle) == TJERR_FATAL)
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(tj.handle)));
    if (cmyk)
        cmyk_to_rgba(picture.rgba, markers.adobe);
    return picture;
}

std::uint32_t le24(const std::uint8_t* p) { return p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16; }

// The first frame of an animation, drawn where its ANMF chunk places it on a
// canvas that is transparent elsewhere, as the first frame is shown. The
// chunks are walked only up to that frame: a demuxer first parses every frame
// into a record of its own, which a file of millions of tiny frames makes the
// same flood that such a GIF was.
std::expected<void, FacilityError> draw_first_webp_frame(std::span<const std::uint8_t> bytes, Picture& picture) {
    auto failed = [] { return std::unexpected(codec_error("WebP", "decoding failed")); };
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::size_t size = chunk[4] | std::size_t(chunk[5]) << 8 | std::size_t(chunk[6]) << 16 |
                                 std::size_t(chunk[7]) << 24;
        if (size > bytes.size() - at - 8)
            return failed();
        if (std::memcmp(chunk, "ANMF", 4) != 0) {
            at += 8 + size + (size & 1);
            continue;
        }
        if (size < 16)
            return failed();
        const std::uint32_t x = 2 * le24(chunk + 8), y = 2 * le24(chunk + 11);
        const std::uint32_t width = 1 + le24(chunk + 14), height = 1 + le24(chunk + 17);
        const std::uint8_t* frame = chunk + 24;
        const std::size_t frame_size = size - 16;
        int frame_width = 0, frame_height = 0;
        if (x + width > picture.width || y + height > picture.height ||
            !WebPGetInfo(frame, frame_size, &frame_width, &frame_height) || std::uint32_t(frame_width) != width ||
            std::uint32_t(frame_height) != height)
            return failed();
        const std::size_t offset = (std::size_t(y) * picture.width + x) * 4;
        if (!WebPDecodeRGBAInto(frame, frame_size, picture.rgba.data() + offset, picture.rgba.size() - offset,
                                int(picture.width) * 4))
            return failed();
        return {};
    }
    return std::unexpected(codec_error("WebP", "no animation frame"));
}

std::expected<Picture, FacilityError> decode_webp(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return std::unexpected(codec_error("WebP", "not a valid WebP bitstream"));
    if (!plausible_size(features.width, features.height))
        return std::unexpected(codec_error("WebP", "image dimensions too large"));
    Picture picture{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), {}};
    picture.rgba.resize(std::size_t(features.width) * features.height * 4);
    if (features.has_animation) {
        if (auto drawn = draw_first_webp_frame(bytes, picture); !drawn)
            return std::unexpected(drawn.error());
        return picture;
    }
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.rgba.data(), picture.rgba.size(), features.width * 4))
        return std::unexpected(codec_error("WebP", "decoding failed"));
    return picture;
}

// giflib names only the codes it knows and gives null for others (DGifSlurp
// can fail with a code of 0).
std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text ? text : fmt::format("unknown error {}", code);
}

struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    std::size_t n = std::min<std::size_t>(length, reader->bytes.size() - reader->offset);
    std::memcpy(out, reader->bytes.data() + reader->offset, n);
    reader->offset += n;
    return static_cast<int>(n);
}

// The lines of an interlaced frame are stored in four passes: every eighth row
// from row 0, every eighth from row 4, every fourth from row 2, then every
// second from row 1. The frame row of the line stored at a place:
int gif_frame_row(int stored, int height, bool interlaced) {
    if (!interlaced)
        return stored;
    constexpr int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = first[pass] < height ? (height - first[pass] + step[pass] - 1) / step[pass] : 0;
        if (stored < rows)
            return first[pass] + stored * step[pass];
        stored -= rows;
    }
    return height;
}

// Draws the frame whose descriptor was just read onto the canvas, one line at
// a time: only the lines up to the last one that falls on the canvas are
// decoded, and one line of the frame is all that is held of it. The rest of
// its data is left unread.
std::expected<void, FacilityError> draw_gif_frame(GifFileType* gif, const GraphicsControlBlock& gcb,
                                                  Picture& picture) {
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map)
        return std::unexpected(codec_error("Gif", "no colour map"));
    const int columns = std::clamp(gif->SWidth - desc.Left, 0, desc.Width);
    const int rows = columns > 0 ? std::clamp(gif->SHeight - desc.Top, 0, desc.Height) : 0;
    std::vector<GifPixelType> line(std::size_t(desc.Width));
    int stored = 0;
    for (int drawn = 0; drawn < rows; ++stored) {
        if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK)
            return std::unexpected(codec_error("Gif", gif_error(gif->Error)));
        const int y = desc.Top + gif_frame_row(stored, desc.Height, desc.Interlace);
        if (y >= gif->SHeight)
            continue;
        ++drawn;
        std::uint8_t* px = &picture.rgba[(std::size_t(y) * picture.width + desc.Left) * 4];
        for (int x = 0; x < columns; ++x, px += 4) {
            const int index = line[x];
            if (index == gcb.TransparentColor || index >= map->ColorCount)
                continue;
            px[0] = map->Colors[index].Red;
            px[1] = map->Colors[index].Green;
            px[2] = map->Colors[index].Blue;
            px[3] = 255;
        }
    }
    return {};
}

// Reads the file record by record up to its first frame, and draws it. The
// screen and the frame are held to the size limit as their descriptors are
// read, before anything of their size is allocated. Nothing after the first
// frame is read: giflib keeps a descriptor, and a copy of its colour table,
// for every frame it reads, so a file of millions of tiny frames took seconds
// and hundreds of MiB for a picture of one pixel. Damage after the first frame
// (a missing trailer, a cut or broken later frame) leaves the picture whole.
std::expected<Picture, FacilityError> decode_gif(std::span<const std::uint8_t> bytes) {
    MemoryReader reader{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gif_read, &error);
    if (!gif)
        return std::unexpected(codec_error("Gif", gif_error(error)));
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> owner(gif, [](GifFileType* g) { DGifCloseFile(g, nullptr); });
    auto failed = [&] { return std::unexpected(codec_error("Gif", gif_error(gif->Error))); };
    if (!plausible_size(gif->SWidth, gif->SHeight))
        return std::unexpected(codec_error("Gif", "image dimensions too large"));

    // The last graphics control block before the first frame names its transparent colour.
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    for (GifRecordType record = UNDEFINED_RECORD_TYPE; record != TERMINATE_RECORD_TYPE;) {
        if (DGifGetRecordType(gif, &record) != GIF_OK)
            return failed();
        if (record == EXTENSION_RECORD_TYPE) {
            int function = 0;
            GifByteType* data = nullptr;
            if (DGifGetExtension(gif, &function, &data) != GIF_OK)
                return failed();
            if (function == GRAPHICS_EXT_FUNC_CODE && data)
                DGifExtensionToGCB(data[0], data + 1, &gcb);
            while (data)
                if (DGifGetExtensionNext(gif, &data) != GIF_OK)
                    return failed();
        } else if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK)
                return failed();
            if (!plausible_size(gif->Image.Width, gif->Image.Height))
                return std::unexpected(codec_error("Gif", "image dimensions too large"));
            // Outside the first frame the canvas stays transparent.
            Picture picture{static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight), {}};
            picture.rgba.assign(std::size_t(picture.width) * picture.height * 4, 0);
            if (auto result = draw_gif_frame(gif, gcb, picture); !result)
                return std::unexpected(result.error());
            return picture;
        }
    }
    return std::unexpected(codec_error("Gif", gif_error(D_GIF_ERR_NO_IMAG_DSCR)));
}

} // namespace

ImageFormat detect_image_format(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::Png;
    if (starts_with(bytes, "\xff\xd8\xff"))
        return ImageFormat::Jpeg;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))
        return ImageFormat::Gif;
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8))
        return ImageFormat::Webp;
    if (starts_with(bytes, "BM"))
        return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

std::expected<Picture, FacilityError> decode_image(std::span<const std::uint8_t> bytes) {
    switch (detect_image_format(bytes)) {
    case ImageFormat::Png: return decode_png(bytes);
    case ImageFormat::Jpeg: return decode_jpeg(bytes);
    case ImageFormat::Gif: return decode_gif(bytes);
    case ImageFormat::Webp: return decode_webp(bytes);
    case ImageFormat::Bmp: return std::unexpected(codec_error("Bmp", "BMP images are not decoded"));
    case ImageFormat::Unknown: break;
    }
    return std::unexpected(codec_error("Unsupported", "the image format could not be determined"));
}

namespace {

// The bytes a C library writes through a callback of ours. A failed
// allocation must not be thrown through the library: the write fails, and
// std::bad_alloc is thrown again once the library has returned.
struct WrittenBytes {
    ImageBytes bytes;
    std::size_t most = SIZE_MAX;  // the most the library can write; room never grows past it
    bool out_of_memory = false;

    bool append(const void* data, std::size_t size) noexcept {
        const auto* from = static_cast<const std::uint8_t*>(data);
        try {
            if (size > bytes.capacity() - bytes.size())
                bytes.reserve(std::max(bytes.size() + size, std::min(most, 2 * bytes.capacity())));
            bytes.insert(bytes.end(), from, from + size);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            return false;
        }
        return true;
    }

    void throw_if_out_of_memory() const {
        if (out_of_memory)
            throw std::bad_alloc();
    }
};

ssize_t write_png_bytes(void* cookie, const char* data, std::size_t size) {
    return static_cast<WrittenBytes*>(cookie)->append(data, size) ? static_cast<ssize_t>(size) : -1;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The room a PNG's bytes start with: more than the PNG of most screen content
// needs (3.3 MB for an 8192 x 8192 screenshot that went through JPEG), and a
// small part of the largest PNG a picture can make: 306 MiB at 8192 x 8192,
// beside the picture's 256 MiB.
constexpr std::size_t png_start_bytes = 4 << 20;

} // namespace

// Compressed once, through a stream that appends to the bytes, so a first
// pass to learn the size (a whole second compression) is not needed. They
// grow as they are written, from a bounded start, never past the largest PNG
// the picture can make.
std::expected<ImageBytes, FacilityError> encode_png(const Picture& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    WrittenBytes out{.bytes = {}, .most = PNG_IMAGE_PNG_SIZE_MAX(image)};
    out.bytes.reserve(std::min(out.most, png_start_bytes));
    {
        std::unique_ptr<std::FILE, FileCloser> stream(
            fopencookie(&out, "w", {.read = nullptr, .write = write_png_bytes, .seek = nullptr, .close = nullptr}));
        if (!stream)
            return std::unexpected(codec_error("Png", "no stream to write to"));
        const bool written = png_image_write_to_stdio(&image, stream.get(), 0, picture.rgba.data(), 0, nullptr);
        const bool flushed = written && std::fflush(stream.get()) == 0;
        out.throw_if_out_of_memory();
        if (!written)
            return std::unexpected(codec_error("Png", image.message));
        if (!flushed)
            return std::unexpected(codec_error("Png", "write error"));
    }
    return std::move(out.bytes);
}

std::expected<ImageBytes, FacilityError> encode_jpeg(const Picture& picture, int quality) {
    TjHandle tj{tjInitCompress()};
    if (!tj.handle)
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(nullptr)));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int compressed = tjCompress2(tj.handle, picture.rgba.data(), int(picture.width), 0, int(picture.height),
                                       TJPF_RGBA, &buffer, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    const std::unique_ptr<unsigned char, decltype(&tjFree)> owned(buffer, tjFree);
    if (compressed != 0)
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(tj.handle)));
    return ImageBytes(buffer, buffer + size);
}

namespace {

int gif_write(GifFileType* gif, const GifByteType* data, int length) {
    return static_cast<WrittenBytes*>(gif->UserData)->append(data, std::size_t(length)) ? length : 0;
}

} // namespace

std::expected<ImageBytes, FacilityError> encode_gif(const Picture& picture) {
    const std::size_t pixels = std::size_t(picture.width) * picture.height;
    if (picture.width > 0xffff || picture.height > 0xffff)
        return std::unexpected(codec_error("Gif", "image dimensions too large"));
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indices(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        red[i] = picture.rgba[i * 4];
        green[i] = picture.rgba[i * 4 + 1];
        blue[i] = picture.rgba[i * 4 + 2];
    }
    int map_size = 256;
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(256, nullptr), GifFreeMapObject);
    if (!map)
        return std::unexpected(codec_error("Gif", gif_error(E_GIF_ERR_NOT_ENOUGH_MEM)));
    if (GifQuantizeBuffer(picture.width, picture.height, &map_size, red.data(), green.data(), blue.data(),
                          indices.data(), map->Colors) != GIF_OK)
        return std::unexpected(codec_error("Gif", "colour quantisation failed"));

    WrittenBytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &error);
    if (!gif)
        return std::unexpected(codec_error("Gif", gif_error(error)));
    auto fail = [&](int code) {
        EGifCloseFile(gif, nullptr);
        out.throw_if_out_of_memory();
        return std::unexpected(codec_error("Gif", gif_error(code)));
    };
    if (EGifPutScreenDesc(gif, int(picture.width), int(picture.height), 8, 0, map.get()) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, int(picture.width), int(picture.height), false, nullptr) != GIF_OK)
        return fail(gif->Error);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        if (EGifPutLine(gif, indices.data() + std::size_t(y) * picture.width, int(picture.width)) != GIF_OK)
            return fail(gif->Error);
    const int closed = EGifCloseFile(gif, &error);
    out.throw_if_out_of_memory();
    if (closed != GIF_OK)
        return std::unexpected(codec_error("Gif", gif_error(error)));
    return std::move(out.bytes);
}

std::expected<ImageBytes, FacilityError> encode_webp_lossless(const Picture& picture) {
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1))
        return std::unexpected(codec_error("WebP", "encoder configuration failed"));
    WebPPicture pic;
    if (!WebPPictureInit(&pic))
        return std::unexpected(codec_error("WebP", "encoder version mismatch"));
    pic.use_argb = 1;
    pic.width = int(picture.width);
    pic.height = int(picture.height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    const std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> written(&writer, WebPMemoryWriterClear);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    bool ok = WebPPictureImportRGBA(&pic, picture.rgba.data(), int(picture.width) * 4) && WebPEncode(&config, &pic);
    int code = pic.error_code;
    WebPPictureFree(&pic);
    if (!ok)
        return std::unexpected(codec_error("WebP", fmt::format("encoding failed (error {})", code)));
    return ImageBytes(writer.mem, writer.mem + writer.size);
}

} // namespace stashel::support
