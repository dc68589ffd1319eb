// One full redraw of a picker-sized popup: clear, twelve rounded rectangles
// and twenty-five texts, each measured before it is drawn, on 600x420.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmark_figures.hpp"
#include "renderer.hpp"

namespace {

// Renderer, texts and style are built once outside the loop, so only the drawing calls and the
// flush are timed.
void BM_FullRedraw(benchmark::State& state) {
    tovik::Theme theme = tovik::Theme::dark();
    auto renderer = tovik::Renderer::with_theme(600, 420, theme);
    if (!renderer) {
        state.SkipWithError(renderer.error().message().c_str());
        return;
    }
    std::vector<std::string> texts;
    for (int i = 0; i < 25; ++i)
        texts.push_back("clipboard entry " + std::to_string(i) + ": some copied text of a typical length");

    tovik::TextStyle row;
    row.family = theme.font_family;
    row.size = theme.font_size;
    row.color = theme.item_foreground;
    // Each text is limited to 460 wide with ellipsize set, so any ellipsizing work falls inside
    // the timing.
    row.max_width = 460;
    row.ellipsize = true;

    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer->clear());
        benchmark::DoNotOptimize(renderer->stroke_rounded_rect({0, 0, 600, 420}, theme.border, theme.border_radius,
                                                               theme.border_width));
        benchmark::DoNotOptimize(
            renderer->fill_rounded_rect({12, 12, 576, 32}, theme.input_background, theme.border_radius / 2));
        // The ten row backgrounds sit 32 apart from y 56, so the last spans 344 to 372, inside the
        // 420 height.
        for (int i = 0; i < 10; ++i)
            benchmark::DoNotOptimize(renderer->fill_rounded_rect({12, 56 + i * 32, 576, 28},
                                                                 theme.item_selected_background,
                                                                 theme.border_radius / 2));
        int y = 16;
        for (const std::string& text : texts) {
            auto size = renderer->measure_text(text, row);
            benchmark::DoNotOptimize(renderer->text(text, row, 20.0, y));
            // y advances by half the second member of the measured size, or by 8 when measuring
            // fails, so all 25 texts are drawn either way.
            y += size ? size->second / 2 : 8;
        }
        // The flush happens once per iteration, after all drawing, so its cost is in every timing.
        renderer->flush();
    }
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

} // namespace

STASHEL_BENCHMARK_MAIN()
