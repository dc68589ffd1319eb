#include "image_bombs.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>

namespace stashel::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }

void put_be16(Bytes& out, std::uint32_t v) { put(out, {std::uint8_t(v >> 8), std::uint8_t(v)}); }

// Entropy-coded data: bits from the most significant, a 0x00 stuffed after
// every 0xff, the last byte padded with ones.
struct JpegBits {
    Bytes& out;
    std::uint32_t bits = 0;
    int count = 0;

    void put(std::uint32_t code, int size) {
        for (int bit = size - 1; bit >= 0; --bit) {
            bits = bits << 1 | ((code >> bit) & 1);
            if (++count == 8) {
                out.push_back(std::uint8_t(bits));
                if (bits == 0xff)
                    out.push_back(0);
                bits = 0, count = 0;
            }
        }
    }
    void flush() {
        if (count > 0)
            put(0x7f, 8 - count);
    }
};

void jpeg_scan(Bytes& out, std::uint8_t first, std::uint8_t last) {
    put(out, {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, first, last, 0x00});
}

} // namespace

std::vector<std::uint8_t> progressive_jpeg(std::uint32_t width, std::uint32_t height, std::size_t ac_scans,
                                           HiddenScans hidden) {
    Bytes out{0xff, 0xd8};
    // A quantisation table of ones.
    put(out, {0xff, 0xdb, 0x00, 0x43, 0x00});
    out.insert(out.end(), 64, 1);
    // The frame: progressive, 8-bit samples, one component.
    put(out, {0xff, 0xc2, 0x00, 0x0b, 0x08});
    put_be16(out, height);
    put_be16(out, width);
    put(out, {0x01, 0x01, 0x11, 0x00});
    // DC table: one code, "0", for a difference of 0.
    put(out, {0xff, 0xc4, 0x00, 0x14, 0x00, 0x01});
    out.insert(out.end(), 15, 0);
    out.push_back(0x00);
    const bool restarts = hidden == HiddenScans::unknown_code_at_a_restart;
    if (restarts)
        put(out, {0xff, 0xdd, 0x00, 0x04, 0x00, 0x01});  // a restart after every block

    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * ((height + 7) / 8);
    jpeg_scan(out, 0, 0);
    {
        JpegBits bits{out};
        for (std::uint64_t i = 0; i < (restarts ? 1 : blocks); ++i)
            bits.put(0, 1);
        bits.flush();
    }

    // The segments after the DC scan, each from its start in `rest`.
    Bytes rest;
    std::vector<std::size_t> starts{0};
    // AC table: the end-of-band runs EOB0..EOB14 (symbols 0x00..0xe0) as the
    // four-bit codes 0..14, in that order.
    put(rest, {0xff, 0xc4, 0x00, 0x22, 0x10, 0, 0, 0, 15});
    rest.insert(rest.end(), 12, 0);
    for (std::uint8_t r = 0; r <= 14; ++r)
        rest.push_back(std::uint8_t(r << 4));
    // An all-ends AC scan: runs of up to 32,767 blocks, each EOBr code with r
    // more bits, the run being 2^r plus their value; with a restart after
    // every block, runs of one.
    Bytes ends;
    if (restarts) {
        for (std::uint64_t i = 0; i < blocks; ++i) {
            if (i > 0)
                put(ends, {0xff, std::uint8_t(0xd0 + (i - 1) % 8)});
            JpegBits bits{ends};
            bits.put(0, 4);
            bits.flush();
        }
    } else {
        JpegBits bits{ends};
        for (std::uint64_t left = blocks; left > 0;) {
            const auto run = std::uint32_t(std::min<std::uint64_t>(left, 32767));
            const int r = std::bit_width(run) - 1;
            bits.put(std::uint32_t(r), 4);
            bits.put(run - (1u << r), r);
            left -= run;
        }
        bits.flush();
    }
    for (std::size_t scan = 0; scan < ac_scans; ++scan) {
        starts.push_back(rest.size());
        jpeg_scan(rest, 1, 63);
        rest.insert(rest.end(), ends.begin(), ends.end());
    }

    if (hidden == HiddenScans::none) {
        out.insert(out.end(), rest.begin(), rest.end());
    } else {
        const bool zero = hidden == HiddenScans::zero_between_segments;
        const std::size_t first = zero ? 1 : 0;  // the AC table stays in sight after FF 00
        out.insert(out.end(), rest.begin(), rest.begin() + std::ptrdiff_t(starts[first]));
        const auto end_of = [&](std::size_t i) { return i + 1 < starts.size() ? starts[i + 1] : rest.size(); };
        // Runs of whole segments; the length's high byte stays below FF.
        const std::size_t most = restarts ? rest.size() : 0xfe00;
        for (std::size_t i = first; i < starts.size();) {
            const std::size_t from = starts[i];
            std::size_t to = end_of(i++);
            while (i < starts.size() && end_of(i) - from <= most)
                to = end_of(i++);
            // The length counts its own two bytes, and a zero after them that
            // keeps its low byte below FF.
            std::size_t length = 2 + (to - from);
            const bool pad = (length & 0xff) == 0xff;
            length += pad;
            if (zero)
                put(out, {0xff, 0x00});
            else if (restarts)
                put(out, {0xff, 0x05});
            else
                put(out, {0xff, 0xff, 0x00});
            put_be16(out, std::uint32_t(length));
            if (pad)
                out.push_back(0);
            out.insert(out.end(), rest.begin() + std::ptrdiff_t(from), rest.begin() + std::ptrdiff_t(to));
        }
    }
    put(out, {0xff, 0xd9});
    return out;
}

std::vector<std::uint8_t> gif_frame_flood(std::size_t frames, bool local_tables) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    out.reserve(out.size() + frames * (local_tables ? 21 : 15) + 1);
    for (std::size_t i = 0; i < frames; ++i) {
        put(out, {0x2c, 0, 0, 0, 0, 1, 0, 1, 0});
        if (local_tables)
            put(out, {0x80, 0, 0, 0, 255, 255, 255});
        else
            out.push_back(0);
        // Two-bit LZW: clear (4), the pixel 0, end (5), as three-bit codes.
        put(out, {0x02, 0x02, 0x44, 0x01, 0x00});
    }
    out.push_back(';');
    return out;
}

} // namespace stashel::testing
