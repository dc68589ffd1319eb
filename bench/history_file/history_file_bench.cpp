// Speed of the history file: saving and loading a large history (990 texts
// of 1 KB and ten 5 MiB images, about 70 MB of file) counted in file bytes,
// and loading a history of 1,000 short texts; loading a hostile 20 MB file
// whose one entry carries an ignored member of ten million zeros. Rates are
// of wall-clock time: a save includes its fsync.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <cstdio>
#include <random>

#include <unistd.h>

#include "benchmark_figures.hpp"
#include "clipboard/history.hpp"

namespace {

namespace fs = std::filesystem;
using stashel::clipboard::ClipboardContent;
using stashel::clipboard::ClipboardEntry;
using stashel::clipboard::ClipboardHistory;

// Appends whole pieces until the length is reached. The result can exceed length by one byte: at
// 1023 bytes, adding the two-byte é gives 1025. A fixed seed gives the same text on every call.
std::string random_text(std::mt19937_64& rng, std::size_t length) {
    // Mostly ASCII with line breaks, quotes and some two-byte characters.
    static const std::string pieces[] = {"a", "b", "c", "d", "e", "f", " ", " ", "\n", "\"", "\xC3\xA9", "1", "X"};
    std::string s;
    while (s.size() < length)
        s += pieces[rng() % std::size(pieces)];
    return s;
}

fs::path bench_dir() {
    // Created once per process on first call and shared by every benchmark. Creation aborts if
    // mkdtemp fails, and main removes the directory after all runs.
    static fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "history-file-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

// Seed 1 makes every call build the same history. Every id divisible by 100 (10 of the 1,000) is a
// 5 MiB image of random bytes, and the rest are texts of about 1 KiB.
ClipboardHistory large_history() {
    std::mt19937_64 rng(1);
    ClipboardHistory history(1000, true);
    for (std::uint64_t id = 1; id <= 1000; ++id) {
        ClipboardContent content;
        if (id % 100 == 0) {
            std::vector<std::uint8_t> png(5u << 20);
            for (auto& b : png)
                b = static_cast<std::uint8_t>(rng());
            content = ClipboardContent::image(std::move(png), "image/png");
        } else {
            content = ClipboardContent::text(random_text(rng, 1024));
        }
        // push_front leaves the highest id at the front.
        history.entries.push_front(ClipboardEntry::make(id, std::move(content), "xterm"));
    }
    // One past the highest id in use.
    history.next_id = 1001;
    return history;
}

ClipboardHistory short_history() {
    std::mt19937_64 rng(2);
    ClipboardHistory history(1000, true);
    for (std::uint64_t id = 1; id <= 1000; ++id)
        history.entries.push_front(
            ClipboardEntry::make(id, ClipboardContent::text(random_text(rng, 24)), std::nullopt));
    history.next_id = 1001;
    return history;
}

void save_repeatedly(benchmark::State& state, const ClipboardHistory& history, const char* name) {
    fs::path path = bench_dir() / name;
    for (auto _ : state)
        if (!history.save(path))
            state.SkipWithError("save failed");
    // The file size is read after the loop, so the byte rate counts bytes written to the file, not
    // bytes in memory.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}

void load_repeatedly(benchmark::State& state, const ClipboardHistory& history, const char* name) {
    fs::path path = bench_dir() / name;
    // Saved once before timing, so only the loads are measured, all from the same file.
    if (!history.save(path))
        state.SkipWithError("save failed");
    for (auto _ : state) {
        auto loaded = ClipboardHistory::load_or_new(path, 1000, true);
        // The entry count is the only check; it must match the history that was saved.
        if (!loaded || loaded->entries.size() != history.entries.size())
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}

void BM_SaveLarge(benchmark::State& state) { save_repeatedly(state, large_history(), "large.json"); }
BENCHMARK(BM_SaveLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadLarge(benchmark::State& state) { load_repeatedly(state, large_history(), "large.json"); }
BENCHMARK(BM_LoadLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveShortTexts(benchmark::State& state) { save_repeatedly(state, short_history(), "short.json"); }
BENCHMARK(BM_SaveShortTexts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadShortTexts(benchmark::State& state) { load_repeatedly(state, short_history(), "short.json"); }
BENCHMARK(BM_LoadShortTexts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadIgnoredZeros(benchmark::State& state) {
    fs::path path = bench_dir() / "zeros.json";
    {
        // One entry plus a junk array of "0" and 9,999,999 ",0" items, about 20 MB. It is written
        // before timing, so only the load is measured.
        std::string text = R"([{"id":1,"content":{"type":"text","text":"a"},"timestamp":0,"hash":"h","junk":[0)";
        for (int i = 1; i < 10'000'000; ++i)
            text += ",0";
        text += "]}]";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0)
            state.SkipWithError("write failed");
    }
    for (auto _ : state) {
        auto loaded = ClipboardHistory::load_or_new(path, 1000, true);
        // Exactly one entry must come back: the load has to skip the member, neither failing nor
        // dropping the entry.
        if (!loaded || loaded->entries.size() != 1)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_LoadIgnoredZeros)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const int status = stashel::bench::run_benchmarks(argc, argv);
    // Runs after all benchmarks, removing every file they saved.
    fs::remove_all(bench_dir());
    return status;
}
