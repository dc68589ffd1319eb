/*
 * Runs a Google Benchmark program through a console reporter that, besides the library's usual
 * table, turns selected runs into headline figure lines. Each finished run is keyed by its
 * function name, plus "/<args>" where it has arguments, and looked up in a fixed table giving the
 * figure's name, the measure read from the run, the unit and the target. The reporter keeps one
 * value per figure, preferring a median aggregate over plain runs, and records the order in which
 * figures first appear. Those lines are written only after every benchmark has finished and
 * std::cout has been flushed. Any non-console output format skips the reporter, and with it the
 * figures.
 */
#include "benchmark_figures.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "figure.hpp"

namespace stashel::bench {
namespace {

// RealTime uses the run's adjusted real time; the two rates read the library's bytes_per_second or
// items_per_second counter.
enum class Measure { RealTime, BytesPerSecond, ItemsPerSecond };

struct BenchmarkFigure {
    std::string_view benchmark;  // the function's name, then "/<args>" where it has arguments
    std::string_view name;
    Measure measure;
    std::string_view unit;
    std::string_view target;
};

// Entries whose benchmark is not in the running program are never matched. Each unit must be a key
// of unit_factor's map, or at throws when that figure is produced.
constexpr BenchmarkFigure figures[] = {
    // bench/model
    {"BM_HashImage50MiB", "hash of a 50 MiB image", Measure::BytesPerSecond, "GB/s", ">= 1.5 GB/s"},
    {"BM_PushNewText", "push of a new 100-byte text into a full history of 100,000", Measure::ItemsPerSecond, "k/s",
     ">= 500 k/s"},
    {"BM_SearchNotFound", "history search over 100,000 texts of 100 bytes, not found", Measure::RealTime, "ms",
     "<= 20 ms"},
    {"BM_SearchNotFoundNonAscii", "the same search, one accented letter in every text", Measure::RealTime, "ms",
     "<= 20 ms"},
    // bench/history_file
    {"BM_SaveLarge", "history file save, 990 texts and 10 images of 5 MiB (~70 MB)", Measure::BytesPerSecond, "MB/s",
     ">= 300 MB/s"},
    {"BM_LoadLarge", "history file load, 990 texts and 10 images of 5 MiB (~70 MB)", Measure::BytesPerSecond, "MB/s",
     ">= 300 MB/s"},
    {"BM_SaveShortTexts", "history file save, 1,000 short texts", Measure::RealTime, "ms", "-"},
    {"BM_LoadShortTexts", "history file load, 1,000 short texts", Measure::RealTime, "ms", "< 10 ms"},
    {"BM_LoadIgnoredZeros", "history file load, 20 MB hostile file of ignored zeros", Measure::RealTime, "ms", "-"},
    // bench/ipc
    {"BM_ReadHistoryCommand", "reading a history command line", Measure::ItemsPerSecond, "M/s", ">= 1 M/s"},
    {"BM_ReadSelectCommand", "reading a select command line", Measure::ItemsPerSecond, "M/s", ">= 1 M/s"},
    {"BM_ReadSearchCommand", "reading a search command line", Measure::ItemsPerSecond, "M/s", ">= 1 M/s"},
    {"BM_ReadCopyCommand", "reading a copy command line", Measure::ItemsPerSecond, "M/s", ">= 1 M/s"},
    {"BM_WriteHistoryReply", "writing a reply of 100 history entries", Measure::RealTime, "us", "< 50 us"},
    {"BM_BuildAndWriteHistoryReply", "building and writing a reply of 100 history entries", Measure::RealTime, "us",
     "-"},
    // bench/toolkit
    {"BM_FullRedraw", "toolkit redraw of 600x420: 12 rounded rectangles, 25 texts", Measure::RealTime, "ms",
     "< 5 ms"},
    // bench/x11: a capture is timed from the owner change to the history entry
    {"SmallTextFromXclip", "capture of a small text from xclip", Measure::RealTime, "ms", "< 25 ms"},
    // A claim costs two round trips (the server's time, then the owner check), a release one.
    {"ClaimClipboard", "claim of CLIPBOARD for a copy, from another owner", Measure::RealTime, "us", "-"},
    {"ReleaseClipboard", "release of CLIPBOARD for a clear", Measure::RealTime, "us", "-"},
    {"Png10MBFromXclipByIncr", "capture of a 10.9 MB PNG from xclip by INCR", Measure::RealTime, "ms", "< 300 ms"},
    // The bound of one conversion: a larger capture would be given up.
    {"Png50MiBFromXclipByIncr", "capture of a 51.9 MB PNG from xclip by INCR", Measure::RealTime, "ms", "< 5 s"},
    {"PngScreenshotDecode", "1920x1080 PNG screenshot decoded", Measure::RealTime, "ms", "-"},
    {"PngScreenshotToJpeg", "1920x1080 PNG screenshot to JPEG", Measure::RealTime, "ms", "< 40 ms"},
    {"PngScreenshotToWebpLossless", "1920x1080 PNG screenshot to WebP lossless", Measure::RealTime, "ms", "< 400 ms"},
    {"PngScreenshotToGif", "1920x1080 PNG screenshot to GIF", Measure::RealTime, "ms", "-"},
    // bench/filter: the filter's decision on one capture of 10 MiB
    {"RepeatedGroupOverDigits", "filter, repeated group over 10 MiB of digits (gives up)", Measure::RealTime, "ms",
     "< 100 ms"},
    {"UnanchoredGroupOverPairs", "filter, unanchored group over 10 MiB of pairs (gives up)", Measure::RealTime, "ms",
     "< 100 ms"},
    {"NestedQuantifierBeforeTenMiB", "filter, nested quantifier before 10 MiB (gives up)", Measure::RealTime, "ms",
     "< 100 ms"},
    {"CardNumberOverWords", "filter, card-number pattern over 10 MiB of words (kept)", Measure::RealTime, "ms",
     "< 100 ms"},
    {"LiteralOverWords", "filter, caseless literal over 10 MiB of words (kept)", Measure::RealTime, "ms", "< 100 ms"},
    // bench/picker
    {"BM_RedrawWithPutImage/part:0", "picker redraw with its PutImage and a round trip", Measure::RealTime, "ms",
     "< 8 ms"},
    {"BM_RedrawWithPutImage/part:1", "picker redraw, the drawing alone", Measure::RealTime, "ms", "-"},
    {"BM_RedrawWithPutImage/part:2", "picker redraw, the copy and PutImage alone", Measure::RealTime, "ms", "-"},
};

// Factor from the measure's own unit (seconds, or bytes or items per second).
double unit_factor(std::string_view unit) {
    // Times come in seconds and rates per second: 0.0123 s times 1e3 gives 12.3 ms, and 2.5e9
    // bytes/s times 1e-9 gives 2.5 GB/s.
    static const std::map<std::string_view, double> factors = {
        {"s", 1},        {"ms", 1e3},      {"us", 1e6},       {"ns", 1e9},      {"/s", 1},
        {"k/s", 1e-3},   {"M/s", 1e-6},    {"MB/s", 1e-6},    {"GB/s", 1e-9},
    };
    return factors.at(unit);
}

class FigureReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        // The library's own table is printed first and unchanged; the figures are only collected
        // here.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the median stands for them, else the one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Other aggregates, such as mean or stddev, never give a figure.
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            // For example, function BM_RedrawWithPutImage with args "part:1" gives
            // "BM_RedrawWithPutImage/part:1".
            const std::string key =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            const auto figure = std::find_if(std::begin(figures), std::end(figures),
                                             [&](const BenchmarkFigure& f) { return f.benchmark == key; });
            if (figure == std::end(figures))
                continue;
            // The first time a figure is seen it is appended to order, so figures print in the
            // order their benchmarks reported, not in table order.
            auto [result, added] = results.try_emplace(figure->name, Result{});
            if (added)
                order.push_back(figure);
            // Once a median is stored, later plain runs do not replace it; before that, each plain
            // run replaces the last.
            if (result->second.from_median && !median)
                continue;
            result->second = Result{value(*figure, run), median};
        }
    }

    void print_figures() const {
        // results.at cannot fail here, since each figure in order was added to results at the same
        // time.
        for (const BenchmarkFigure* figure : order)
            print_figure(figure->name, results.at(figure->name).value, figure->target);
    }

private:
    struct Result {
        std::string value;
        bool from_median = false;
    };

    static std::string value(const BenchmarkFigure& figure, const Run& run) {
        // A run that failed prints "failed" rather than a number.
        if (run.error_occurred)
            return "failed";
        double base = 0;
        if (figure.measure == Measure::RealTime) {
            // The adjusted time is in the run's time unit; dividing by that unit's multiplier
            // gives seconds. For example, 12 at kMillisecond gives 0.012 s, and the "ms" factor
            // turns it into "12.0 ms".
            base = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        } else {
            const auto counter = run.counters.find(figure.measure == Measure::BytesPerSecond ? "bytes_per_second"
                                                                                             : "items_per_second");
            // A benchmark that never set bytes or items processed has no such counter and prints
            // "no rate".
            if (counter == run.counters.end())
                return "no rate";
            base = counter->second.value;
        }
        return with_unit(base * unit_factor(figure.unit), figure.unit);
    }

    // Keys are views into the constant table's names, which last for the whole program.
    std::map<std::string_view, Result> results;
    std::vector<const BenchmarkFigure*> order;
};

} // namespace

int run_benchmarks(int argc, char** argv) {
    // Another output format asked for is left to the library, without figures.
    const bool console = std::none_of(argv + 1, argv + argc, [](std::string_view arg) {
        return arg.starts_with("--benchmark_format=") && arg != "--benchmark_format=console";
    });
    benchmark::Initialize(&argc, argv);
    // Unrecognized arguments end the program with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!console) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    // Colour is used only when standard output is a terminal.
    FigureReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                  : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The table goes through std::cout and the figures through printf, so this flush keeps the
    // table above the figure lines.
    std::cout.flush();
    reporter.print_figures();
    return 0;
}

} // namespace stashel::bench
