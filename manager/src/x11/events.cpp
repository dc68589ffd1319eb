#include "x11/events.hpp"

#include <spdlog/spdlog.h>

namespace stashel::x11 {

std::optional<SelectionEvent> next_selection_event(const SelectionManager& selection) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(selection.raw())}) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == 0) {
            // Errors of unchecked requests arrive here; nothing waits for them.
            if (spdlog::should_log(spdlog::level::debug))
                spdlog::debug("Discarded X error: {}",
                              x_error(*reinterpret_cast<const xcb_generic_error_t*>(event.get())).message);
            continue;
        }
        if (type == XCB_SELECTION_CLEAR)
            return *reinterpret_cast<const SelectionClear*>(event.get());
        if (type == XCB_SELECTION_REQUEST)
            return *reinterpret_cast<const SelectionRequest*>(event.get());
        if (type == selection.xfixes_first_event + XCB_XFIXES_SELECTION_NOTIFY)
            return *reinterpret_cast<const XfixesSelectionNotify*>(event.get());
    }
    return std::nullopt;
}

} // namespace stashel::x11
