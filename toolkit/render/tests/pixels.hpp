#pragma once

// Reading single ARGB32 pixels (premultiplied, native byte order) from the
// bytes that Surface::data returns.

#include <cstdint>
#include <cstring>
#include <vector>

#include "surface.hpp"

namespace tovik::pixels {

struct Argb {
    int a, r, g, b;
    friend bool operator==(const Argb&, const Argb&) = default;
};

inline Argb at(const std::vector<std::uint8_t>& data, int stride, int x, int y) {
    std::uint32_t p;
    std::memcpy(&p, data.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
    return Argb{int(p >> 24), int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

inline std::ostream& operator<<(std::ostream& os, const Argb& p) {
    return os << "argb(" << p.a << ", " << p.r << ", " << p.g << ", " << p.b << ")";
}

} // namespace tovik::pixels
