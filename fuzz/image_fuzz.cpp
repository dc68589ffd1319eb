// The image decoders on arbitrary bytes, and the encoder the first byte
// names on what decodes: the conversion the daemon runs for a paste.

#include <cstdint>
#include <span>

#include "property.hpp"
#include "support/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace support = stashel::support;
    if (size == 0)
        return 0;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    (void)support::detect_image_format(bytes);
    auto picture = support::decode_image(bytes);
    if (!picture)
        return 0;
    stashel::fuzz::require(picture->rgba.size() == std::size_t{picture->width} * picture->height * 4,
                           "a picture holds four bytes per pixel");
    // Encoding is slow for large pictures and was reached by the decode already.
    if (std::size_t{picture->width} * picture->height > 1u << 20)
        return 0;
    std::expected<support::ImageBytes, stashel::FacilityError> encoded;
    switch (data[0] % 4) {
    case 0: encoded = support::encode_png(*picture); break;
    case 1: encoded = support::encode_jpeg(*picture, 75); break;
    case 2: encoded = support::encode_gif(*picture); break;
    default: encoded = support::encode_webp_lossless(*picture); break;
    }
    // WebP holds at most 16383 pixels a side; the others hold more.
    if (picture->width <= 16383 && picture->height <= 16383)
        stashel::fuzz::require(encoded.has_value(), "a decoded picture encodes");
    return 0;
}
