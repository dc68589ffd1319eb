// One redraw of the picker on a private Xvfb: the whole layout with ten rows,
// the copy of the image and its PutImage, then a round trip so the server has
// taken all of it.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmark_figures.hpp"
#include "ui.hpp"
#include "xvfb_server.hpp"

namespace {

using stashel::picker::ClipboardItem;
using stashel::picker::Popup;
using stashel::picker::PopupView;

// The value of a Part is the benchmark's argument, so Whole, Drawing and Blit run as part:0,
// part:1 and part:2, the keys the figure table matches.
enum class Part { Whole, Drawing, Blit };

// The reply is discarded, but waiting for it means the server has processed every request sent
// before, since it answers in order; that brings the PutImage into the timing.
void round_trip(xcb_connection_t* conn) {
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

void BM_RedrawWithPutImage(benchmark::State& state) {
    stashel::picker::reuse_image_memory();
    stashel::testing::XvfbServer server;
    // Without a running Xvfb, or if any later setup step fails, the benchmark is skipped with that
    // step's message instead of ending the program.
    if (!server.ok()) {
        state.SkipWithError(server.failure().c_str());
        return;
    }
    auto conn = tovik::Connection::connect(server.display());
    if (!conn) {
        state.SkipWithError(conn.error().message().c_str());
        return;
    }
    auto window = tovik::Window::create(*conn, tovik::WindowConfig{.title = "stashel", .class_name = "stashel-picker",
                                                                   .width = 600, .height = 420, .argb = true});
    if (!window) {
        state.SkipWithError(window.error().message().c_str());
        return;
    }
    auto popup = Popup::make(std::move(*window));
    if (!popup) {
        state.SkipWithError(popup.error().message.c_str());
        return;
    }
    // Rows mix the kinds the layout draws differently: row 0 pinned, row 3 an image, odd rows with
    // a source.
    std::vector<ClipboardItem> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back(ClipboardItem{.preview = "clipboard entry " + std::to_string(i) +
                                                ": some copied text of a typical length for a row",
                                     .content_type = i == 3 ? "image" : "text",
                                     .source = i % 2 ? std::optional<std::string>("Firefox") : std::nullopt,
                                     .id = static_cast<std::uint64_t>(i + 1),
                                     .pinned = i == 0});
    PopupView view{.query = "entry", .cursor = 5, .rows = rows, .highlighted = 2, .total = 100};
    // The argument is read once, outside the loop, so every iteration of a run times the same
    // part.
    const Part part = static_cast<Part>(state.range(0));
    for (auto _ : state) {
        // Drawing times only draw_popup and the renderer's flush: no copy, no PutImage and no
        // round trip.
        if (part == Part::Drawing) {
            if (auto drawn = stashel::picker::draw_popup(popup->renderer, popup->theme, view); !drawn) {
                state.SkipWithError(drawn.error().message().c_str());
                break;
            }
            popup->renderer.flush();
            continue;
        }
        // Whole renders the full view and Blit only copies and puts the existing surface; both
        // then wait on a round trip.
        auto done = part == Part::Whole ? popup->render(view) : popup->blit_surface();
        if (!done) {
            // An error ends the loop, and the run is reported as failed, which the figure line
            // shows as "failed".
            state.SkipWithError(done.error().message.c_str());
            break;
        }
        round_trip(popup->window.conn.raw());
    }
}
// The whole redraw, the drawing alone, and the copy with its PutImage alone.
BENCHMARK(BM_RedrawWithPutImage)
    ->ArgName("part")
    ->Arg(static_cast<int>(Part::Whole))
    ->Arg(static_cast<int>(Part::Drawing))
    ->Arg(static_cast<int>(Part::Blit))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace

STASHEL_BENCHMARK_MAIN()
