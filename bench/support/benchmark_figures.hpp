#pragma once
// main() of the Google Benchmark programs: the usual console output, then the
// headline figure line (figure.hpp) of each benchmark run that has one. The
// table of which benchmark gives which figure, in which unit and against
// which target, is in benchmark_figures.cpp. Arguments are Google Benchmark's.

namespace stashel::bench {

int run_benchmarks(int argc, char** argv);

} // namespace stashel::bench

#define STASHEL_BENCHMARK_MAIN()                                                                                    \
    int main(int argc, char** argv) { return stashel::bench::run_benchmarks(argc, argv); }
