#pragma once

// Image files whose cost grows with their structure rather than their pixels,
// written byte by byte for the tests and benchmarks of the decoders: each is a
// sound file of a small or ordinary picture.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stashel::testing {

// A grey progressive JPEG of width x height: one DC scan, then `ac_scans`
// scans of the whole AC band in which every block ends at once. However many
// scans it has, it is an even mid-grey (128) picture, and each scan is a few
// bytes per 32,767 blocks.
std::vector<std::uint8_t> progressive_jpeg(std::uint32_t width, std::uint32_t height, std::size_t ac_scans);

// A GIF of a 1x1 screen whose global colour table is black and white, and
// `frames` frames of one black pixel, each with a local table of its own
// (21 bytes a frame) or none (15 bytes).
std::vector<std::uint8_t> gif_frame_flood(std::size_t frames, bool local_tables);

} // namespace stashel::testing
