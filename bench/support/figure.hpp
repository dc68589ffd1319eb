#pragma once
// Headline figures of the benchmark programs. Each is one line on standard
// output, "figure | <name> | <value with unit> | <target or ->", which
// scripts/bench collects from every program into its final table.

#include <cstdio>
#include <string>
#include <string_view>

namespace stashel::bench {

// A value with three significant figures where it is small, whole where it is
// large: "0.067 %", "11.5 ms", "546 k/s", "1435 ms".
inline std::string with_unit(double value, std::string_view unit) {
    const char* format = value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : value >= 1 ? "%.2f" : "%.3f";
    char number[64];
    std::snprintf(number, sizeof number, format, value);
    return std::string(number) + (unit.empty() || unit == "x" ? "" : " ") + std::string(unit);
}

inline void print_figure(std::string_view name, std::string_view value, std::string_view target) {
    std::printf("figure | %.*s | %.*s | %.*s\n", int(name.size()), name.data(), int(value.size()), value.data(),
                int(target.size()), target.data());
    std::fflush(stdout);
}

inline void print_figure(std::string_view name, double value, std::string_view unit, std::string_view target) {
    print_figure(name, with_unit(value, unit), target);
}

} // namespace stashel::bench
