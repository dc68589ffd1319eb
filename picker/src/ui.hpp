#pragma once

// The popup's drawing: the whole layout painted into an image in memory and
// pushed to the window in one PutImage per redraw.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "graphics.hpp"
#include "item.hpp"
#include "renderer.hpp"
#include "theme.hpp"
#include "window.hpp"

namespace stashel::picker {

// Makes the heap keep the memory of freed images for the next redraw; called
// once by the program before the first redraw (it sets process-wide malloc
// parameters).
void reuse_image_memory();

// Bytes of a preview shown before it is cut and "..." added.
constexpr std::size_t row_preview_limit = 60;

// "* " or two spaces, "[img] " for an image, then the preview cut to at most
// row_preview_limit bytes on a character boundary, with "..." when cut; the
// preview and its "..." stand in a first-strong isolate (U+2068 ... U+2069).
std::string row_text(const ClipboardItem& item);

// What one redraw shows.
struct PopupView {
    std::string_view query{};
    // Byte index into query.
    std::size_t cursor = 0;
    // At most ten rows, in order.
    std::span<const ClipboardItem> rows{};
    // Position of the highlighted row among `rows`.
    std::size_t highlighted = 0;
    // Entries in the filtered list.
    std::size_t total = 0;
};

// Repaints the whole layout into the renderer's image, sizes and colours from
// `theme`. The first failing step ends it.
std::expected<void, tovik::RenderError> draw_popup(const tovik::Renderer& renderer, const tovik::Theme& theme,
                                                   const PopupView& view);

class Popup {
public:
    tovik::Theme theme;
    tovik::Renderer renderer;
    tovik::Window window;
    // Last, so it goes first: FreeGC is queued before the window is destroyed.
    tovik::GraphicsContext gc;

    // Takes the window over; on failure it is destroyed.
    static std::expected<Popup, Failure> make(tovik::Window window);

    // Draws the view and sends the whole image; nothing is sent when drawing fails.
    std::expected<void, Failure> render(const PopupView& view) const;
    // A copy of the renderer's image to the window in one PutImage, then a flush.
    std::expected<void, Failure> blit_surface() const;
};

} // namespace stashel::picker
