// The content filter's decision on the largest text it accepts (10 MiB, the
// default max_length) with one ignore pattern: backtracking patterns whose
// engine gives up (the text is then dropped), and ordinary patterns that scan
// the whole text and keep it.
#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>

#include "benchmark_figures.hpp"
#include "clipboard/filter.hpp"

namespace {

using stashel::clipboard::ContentFilter;

std::string repeated(std::string_view unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size)
        out += unit;
    out.resize(size);
    return out;
}

constexpr std::size_t ten_mib = 10u << 20;

void decide(benchmark::State& state, const std::string& pattern, const std::string& text, bool dropped) {
    spdlog::set_level(spdlog::level::off);  // one WARN line per decision otherwise
    stashel::config::FilterConfig filters;
    filters.ignore_patterns = {pattern};
    ContentFilter filter = ContentFilter::make({}, filters);
    for (auto _ : state) {
        if (filter.should_filter_text(text) != dropped) {
            state.SkipWithError("unexpected decision");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void RepeatedGroupOverDigits(benchmark::State& state) {
    decide(state, "^(\\d|\\s)+$", repeated("12345 ", ten_mib), true);
}

void UnanchoredGroupOverPairs(benchmark::State& state) {
    decide(state, "(a|b)*c", repeated("ba", ten_mib - 1) + "c", true);
}

void NestedQuantifierBeforeTenMiB(benchmark::State& state) {
    decide(state, "(a+)+b", std::string(40, 'a') + "c ab" + repeated("lorem ipsum ", ten_mib - 44), true);
}

void CardNumberOverWords(benchmark::State& state) {
    decide(state, "(?:\\d{4}[ -]?){4}", repeated("lorem ipsum dolor sit amet 12345 ", ten_mib), false);
}

void LiteralOverWords(benchmark::State& state) {
    decide(state, "(?i)password", repeated("lorem ipsum dolor sit amet 12345 ", ten_mib), false);
}

BENCHMARK(RepeatedGroupOverDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(UnanchoredGroupOverPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(NestedQuantifierBeforeTenMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(CardNumberOverWords)->Unit(benchmark::kMillisecond);
BENCHMARK(LiteralOverWords)->Unit(benchmark::kMillisecond);

} // namespace

STASHEL_BENCHMARK_MAIN()
