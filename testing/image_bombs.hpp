#pragma once

// Image files whose cost grows with their structure rather than their pixels,
// written byte by byte for the tests and benchmarks of the decoders: each is a
// sound file of a small or ordinary picture.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stashel::testing {

// How the AC scans of a progressive_jpeg are put out of sight of a reader
// that takes bytes the decoder passes over for a marker and its length. Each
// run of up to 64 KiB of them follows a pair of bytes that such a reader takes
// for a segment's length, after:
enum class HiddenScans {
    none,
    // FF 00 between segments (after the AC table), which the decoder discards
    // as junk;
    zero_between_segments,
    // FF FF 00 in the DC scan's data, after what it needs: to the decoder, fill
    // and a stuffed zero. The AC table is hidden with the scans;
    fill_in_scan_data,
    // FF 05 after the first block of the DC scan, in a file with a restart
    // after every block: 05 names no marker, and at the restart the decoder
    // passes over it to the next marker (it fills in the blocks left out). The
    // AC table is hidden with the scans, in one run only.
    unknown_code_at_a_restart,
};

// A grey progressive JPEG of width x height: one DC scan, then `ac_scans`
// scans of the whole AC band in which every block ends at once. However many
// scans it has, it is an even mid-grey (128) picture, and each scan is a few
// bytes per 32,767 blocks. Hidden scans make the decoder warn of the bytes it
// passes over, and decode them all the same.
std::vector<std::uint8_t> progressive_jpeg(std::uint32_t width, std::uint32_t height, std::size_t ac_scans,
                                           HiddenScans hidden = HiddenScans::none);

// A GIF of a 1x1 screen whose global colour table is black and white, and
// `frames` frames of one black pixel, each with a local table of its own
// (21 bytes a frame) or none (15 bytes).
std::vector<std::uint8_t> gif_frame_flood(std::size_t frames, bool local_tables);

} // namespace stashel::testing
