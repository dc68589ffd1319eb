#include "support/image.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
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
    if (!plausible_size(image.width, image.height)) {
        png_image_free(&image);
        return std::unexpected(codec_error("Png", "image dimensions too large"));
    }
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

std::expected<Picture, FacilityError> decode_jpeg(std::span<const std::uint8_t> bytes) {
    TjHandle tj{tjInitDecompress()};
    if (!tj.handle)
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(nullptr)));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0)
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(tj.handle)));
    if (!plausible_size(width, height))
        return std::unexpected(codec_error("Jpeg", "image dimensions too large"));
    Picture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    picture.rgba.resize(std::size_t(width) * height * 4);
    if (tjDecompress2(tj.handle, bytes.data(), bytes.size(), picture.rgba.data(), width, 0, height, TJPF_RGBA,
                      TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(tj.handle) == TJERR_FATAL)
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(tj.handle)));
    return picture;
}

std::expected<Picture, FacilityError> decode_webp(std::span<const std::uint8_t> bytes) {
    int width = 0, height = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height))
        return std::unexpected(codec_error("WebP", "not a valid WebP bitstream"));
    if (!plausible_size(width, height))
        return std::unexpected(codec_error("WebP", "image dimensions too large"));
    Picture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    picture.rgba.resize(std::size_t(width) * height * 4);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.rgba.data(), picture.rgba.size(), width * 4))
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

// Passes over what is left of a frame's LZW data without decoding it.
bool gif_skip_frame_data(GifFileType* gif) {
    GifByteType* block = nullptr;
    do
        if (DGifGetCodeNext(gif, &block) != GIF_OK)
            return false;
    while (block);
    return true;
}

// Draws the frame whose descriptor was just read onto the canvas, one line at
// a time: only the lines up to the last one that falls on the canvas are
// decoded, and one line of the frame is all that is held of it.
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
    // Reading a frame's last line also reads its data to the end.
    if (stored < desc.Height && !gif_skip_frame_data(gif))
        return std::unexpected(codec_error("Gif", gif_error(gif->Error)));
    return {};
}

// Reads the file record by record to its trailer and draws its first frame.
// The screen and every frame are held to the size limit as their descriptors
// are read, before anything of their size is allocated; the frames after the
// first are passed over undecoded.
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

    Picture picture{static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight), {}};
    bool drawn = false;
    // The first graphics control block before the first frame names its transparent colour.
    bool control_seen = false;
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
            if (!drawn && !control_seen && function == GRAPHICS_EXT_FUNC_CODE && data) {
                control_seen = true;
                DGifExtensionToGCB(data[0], data + 1, &gcb);
            }
            while (data)
                if (DGifGetExtensionNext(gif, &data) != GIF_OK)
                    return failed();
        } else if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK)
                return failed();
            if (!plausible_size(gif->Image.Width, gif->Image.Height))
                return std::unexpected(codec_error("Gif", "image dimensions too large"));
            if (drawn) {
                if (!gif_skip_frame_data(gif))
                    return failed();
                continue;
            }
            // Outside the first frame the canvas stays transparent.
            picture.rgba.assign(std::size_t(picture.width) * picture.height * 4, 0);
            if (auto result = draw_gif_frame(gif, gcb, picture); !result)
                return std::unexpected(result.error());
            drawn = true;
        }
    }
    if (!drawn)
        return std::unexpected(codec_error("Gif", gif_error(D_GIF_ERR_NO_IMAG_DSCR)));
    return picture;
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

std::expected<ImageBytes, FacilityError> encode_png(const Picture& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr))
        return std::unexpected(codec_error("Png", image.message));
    ImageBytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.rgba.data(), 0, nullptr))
        return std::unexpected(codec_error("Png", image.message));
    out.resize(size);
    return out;
}

std::expected<ImageBytes, FacilityError> encode_jpeg(const Picture& picture, int quality) {
    TjHandle tj{tjInitCompress()};
    if (!tj.handle)
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(nullptr)));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.handle, picture.rgba.data(), int(picture.width), 0, int(picture.height), TJPF_RGBA, &buffer,
                    &size, TJSAMP_420, quality, TJFLAG_FASTDCT) != 0) {
        tjFree(buffer);
        return std::unexpected(codec_error("Jpeg", tjGetErrorStr2(tj.handle)));
    }
    ImageBytes out(buffer, buffer + size);
    tjFree(buffer);
    return out;
}

namespace {

int gif_write(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<ImageBytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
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

    ImageBytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &error);
    if (!gif)
        return std::unexpected(codec_error("Gif", gif_error(error)));
    auto fail = [&](int code) {
        EGifCloseFile(gif, nullptr);
        return std::unexpected(codec_error("Gif", gif_error(code)));
    };
    if (EGifPutScreenDesc(gif, int(picture.width), int(picture.height), 8, 0, map.get()) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, int(picture.width), int(picture.height), false, nullptr) != GIF_OK)
        return fail(gif->Error);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        if (EGifPutLine(gif, indices.data() + std::size_t(y) * picture.width, int(picture.width)) != GIF_OK)
            return fail(gif->Error);
    if (EGifCloseFile(gif, &error) != GIF_OK)
        return std::unexpected(codec_error("Gif", gif_error(error)));
    return out;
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
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    bool ok = WebPPictureImportRGBA(&pic, picture.rgba.data(), int(picture.width) * 4) && WebPEncode(&config, &pic);
    int code = pic.error_code;
    WebPPictureFree(&pic);
    if (!ok) {
        WebPMemoryWriterClear(&writer);
        return std::unexpected(codec_error("WebP", fmt::format("encoding failed (error {})", code)));
    }
    ImageBytes out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return out;
}

} // namespace stashel::support
