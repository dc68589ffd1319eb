// Speed of the socket protocol's hot paths: reading the command lines the
// clients send, and writing the largest common reply, a history of 100
// entries.
#include <benchmark/benchmark.h>

#include "benchmark_figures.hpp"
#include "ipc/protocol.hpp"

namespace {

using stashel::ipc::Command;
using stashel::ipc::EntryInfo;
using stashel::ipc::Response;

void read_line(benchmark::State& state, std::string_view line) {
    for (auto _ : state) {
        auto command = Command::deserialize(line);
        benchmark::DoNotOptimize(command);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadHistoryCommand(benchmark::State& state) { read_line(state, R"({"command":"history","limit":20})"); }
BENCHMARK(BM_ReadHistoryCommand);

void BM_ReadSelectCommand(benchmark::State& state) { read_line(state, R"({"command":"select","id":1234})"); }
BENCHMARK(BM_ReadSelectCommand);

void BM_ReadSearchCommand(benchmark::State& state) {
    read_line(state, R"({"command":"search","query":"invoice","limit":20})");
}
BENCHMARK(BM_ReadSearchCommand);

void BM_ReadCopyCommand(benchmark::State& state) {
    read_line(state, R"({"command":"copy","text":"https://example.org/some/path?query=1 copied from a browser"})");
}
BENCHMARK(BM_ReadCopyCommand);

// Entries as a history reply carries them: previews near their 100-character
// limit, a source on most of them, capture times with nanoseconds.
std::vector<EntryInfo> hundred_entries() {
    std::vector<EntryInfo> entries;
    for (std::uint64_t i = 0; i < 100; ++i) {
        std::string preview = "Entry " + std::to_string(i) + ": ";
        while (preview.size() < 97)
            preview += "lorem ipsum dolor sit amet ";
        preview.resize(97);
        preview += "...";
        entries.push_back(EntryInfo{
            .id = 1000 + i,
            .preview = std::move(preview),
            .content_type = i % 10 == 0 ? "image" : "text",
            .size = 4096 + i,
            .timestamp = "2026-12-14T14:11:27.123456789+00:00",
            .pinned = i % 7 == 0,
            .source = i % 3 == 0 ? std::nullopt : std::optional<std::string>("org.example.Browser"),
        });
    }
    return entries;
}

void BM_WriteHistoryReply(benchmark::State& state) {
    Response reply = Response::ok_with_data(hundred_entries());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string line = reply.serialize();
        bytes += line.size();
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteHistoryReply)->Unit(benchmark::kMicrosecond);

// The whole reply path of a handler: records into the generic value, then
// the line.
void BM_BuildAndWriteHistoryReply(benchmark::State& state) {
    std::vector<EntryInfo> entries = hundred_entries();
    for (auto _ : state) {
        std::string line = Response::ok_with_data(entries).serialize();
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_BuildAndWriteHistoryReply)->Unit(benchmark::kMicrosecond);

} // namespace

STASHEL_BENCHMARK_MAIN()
