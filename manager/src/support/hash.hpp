#pragma once

#include <string>
#include <string_view>

namespace stashel::support {

// BLAKE3 (unkeyed, 32-byte output) of bytes as 64 lowercase hex digits.
std::string blake3_hex(std::string_view bytes);

} // namespace stashel::support
