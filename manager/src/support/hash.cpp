/*
 * Hashes the bytes in one pass and spells the digest as lowercase hex, high nibble first, so a
 * byte 0xA5 becomes "a5".
 */
#include "support/hash.hpp"

#include <blake3.h>

namespace stashel::support {

std::string blake3_hex(std::string_view bytes) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, bytes.data(), bytes.size());
    unsigned char digest[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);

    static constexpr char digits[] = "0123456789abcdef";
    // Two digits per digest byte, every one overwritten below.
    std::string hex(2 * BLAKE3_OUT_LEN, '0');
    for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace stashel::support
