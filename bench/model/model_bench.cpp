// Speed of the clipboard model's hot paths: hashing large images, pushing
// new texts into a full history, and searching a large history.
#include <benchmark/benchmark.h>

#include <random>

#include "benchmark_figures.hpp"
#include "clipboard/history.hpp"

namespace {

using stashel::clipboard::ClipboardContent;
using stashel::clipboard::ClipboardHistory;

std::string random_text(std::mt19937_64& rng, std::size_t length) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,";
    std::string s(length, ' ');
    for (char& c : s)
        c = alphabet[rng() % (sizeof alphabet - 1)];
    return s;
}

void BM_HashImage50MiB(benchmark::State& state) {
    std::mt19937_64 rng(1);
    std::vector<std::uint8_t> data(50u << 20);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    ClipboardContent image = ClipboardContent::image(std::move(data), "image/png");
    for (auto _ : state)
        benchmark::DoNotOptimize(image.hash());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_HashImage50MiB)->Unit(benchmark::kMillisecond);

void BM_PushNewText(benchmark::State& state) {
    // The history is filled to its limit first, so every push also evicts.
    std::mt19937_64 rng(2);
    ClipboardHistory history(100000, true);
    for (int i = 0; i < 100000; ++i)
        history.push(ClipboardContent::text(random_text(rng, 100)), std::nullopt);
    // Contents are made beforehand so that only the push is timed.
    std::vector<ClipboardContent> contents;
    for (int i = 0; i < 200000; ++i)
        contents.push_back(ClipboardContent::text(random_text(rng, 100)));
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(history.push(std::move(contents[i++]), std::nullopt));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PushNewText)->Iterations(200000);

void BM_SearchNotFound(benchmark::State& state) {
    std::mt19937_64 rng(3);
    ClipboardHistory history(100000, true);
    for (int i = 0; i < 100000; ++i)
        history.push(ClipboardContent::text(random_text(rng, 100)), std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(history.search("NO SUCH TEXT #", 100));
}
BENCHMARK(BM_SearchNotFound)->Unit(benchmark::kMillisecond);

void BM_SearchNotFoundNonAscii(benchmark::State& state) {
    // Texts with one accented letter each take the full-mapping path.
    std::mt19937_64 rng(4);
    ClipboardHistory history(100000, true);
    for (int i = 0; i < 100000; ++i)
        history.push(ClipboardContent::text(random_text(rng, 98) + "\xC3\x89"), std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(history.search("NO SUCH TEXT #", 100));
}
BENCHMARK(BM_SearchNotFoundNonAscii)->Unit(benchmark::kMillisecond);

} // namespace

STASHEL_BENCHMARK_MAIN()
