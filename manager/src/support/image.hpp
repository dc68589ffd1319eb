#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "error.hpp"

namespace stashel::support {

enum class ImageFormat { Png, Jpeg, Gif, Webp, Bmp, Unknown };

// The format named by the bytes' signature; the MIME type is never consulted.
ImageFormat detect_image_format(std::span<const std::uint8_t> bytes);

// A decoded picture: width * height pixels of 8-bit R, G, B, A, rows top first.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

using ImageBytes = std::vector<std::uint8_t>;

// The decoder and the encoders below return every failure but one: where the
// memory for a picture or its bytes cannot be had they throw std::bad_alloc
// (never through a codec's own code).

// Decodes PNG, JPEG (CMYK and YCCK to RGB), GIF or WebP; of a GIF or an
// animated WebP, the first frame on its canvas. BMP and anything else fail:
// BMP is neither decoded nor encoded. A picture, or the first GIF frame, whose
// header declares more than 8192 x 8192 pixels fails with "image dimensions
// too large" before any of its pixels are allocated, and a JPEG of more than
// 500 scans with "more than 500 scans" before any scan is decoded.
std::expected<Picture, FacilityError> decode_image(std::span<const std::uint8_t> bytes);

std::expected<ImageBytes, FacilityError> encode_png(const Picture& picture);
// Quality 1..100; the alpha channel is dropped.
std::expected<ImageBytes, FacilityError> encode_jpeg(const Picture& picture, int quality);
// A 256-colour palette quantised from the picture; the alpha channel is dropped.
std::expected<ImageBytes, FacilityError> encode_gif(const Picture& picture);
std::expected<ImageBytes, FacilityError> encode_webp_lossless(const Picture& picture);

} // namespace stashel::support
