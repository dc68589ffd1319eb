// Serving a stored 1920x1080 PNG screenshot in another format: decode plus encode.
#include <optional>

#include <benchmark/benchmark.h>

#include "benchmark_figures.hpp"
#include "screenshot.hpp"
#include "support/image.hpp"

namespace {

using namespace stashel;

// The PNG is encoded on the first call from the 1920x1080 screenshot picture and kept in a
// function-local static, so no timed loop pays for encoding it; the dereference takes for granted
// that encoding succeeds.
const support::ImageBytes& screenshot_png() {
    static const support::ImageBytes png = *support::encode_png(bench::screenshot());
    return png;
}

template <typename Encode>
void convert(benchmark::State& state, Encode encode) {
    const auto& png = screenshot_png();
    std::size_t out_size = 0;
    // Each iteration decodes the stored PNG and runs the given encoder on the result, so every
    // figure includes the decode.
    for (auto _ : state) {
        auto picture = support::decode_image(png);
        auto encoded = encode(*picture);
        out_size = encoded->size();
        // Keeps the encoded bytes in use, so the compiler cannot drop the decode and encode as
        // unused work.
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["png_bytes"] = double(png.size());
    state.counters["out_bytes"] = double(out_size);
}

void PngScreenshotToJpeg(benchmark::State& state) {
    convert(state, [](const support::Picture& p) { return support::encode_jpeg(p, 75); });
}
void PngScreenshotToWebpLossless(benchmark::State& state) {
    convert(state, [](const support::Picture& p) { return support::encode_webp_lossless(p); });
}
void PngScreenshotToGif(benchmark::State& state) {
    convert(state, [](const support::Picture& p) { return support::encode_gif(p); });
}
void PngScreenshotDecode(benchmark::State& state) {
    // This encoder does no work and returns a one-byte vector, so this benchmark times the decode
    // alone, a baseline for the other three.
    convert(state, [](const support::Picture&) { return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(1)); });
}

BENCHMARK(PngScreenshotDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(PngScreenshotToJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(PngScreenshotToWebpLossless)->Unit(benchmark::kMillisecond);
BENCHMARK(PngScreenshotToGif)->Unit(benchmark::kMillisecond);

} // namespace

STASHEL_BENCHMARK_MAIN()
