#include "x11/events.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace stashel::x11 {

std::optional<SelectionEvent> as_selection_event(const SelectionManager& selection, const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_SELECTION_CLEAR)
        return reinterpret_cast<const SelectionClear&>(event);
    if (type == XCB_SELECTION_REQUEST)
        return reinterpret_cast<const SelectionRequest&>(event);
    if (type == selection.xfixes_first_event + XCB_XFIXES_SELECTION_NOTIFY)
        return reinterpret_cast<const XfixesSelectionNotify&>(event);
    return std::nullopt;
}

void keep_owner_change(SelectionManager& selection, const xcb_generic_event_t& event) {
    auto seen = as_selection_event(selection, event);
    if (!seen || !std::holds_alternative<XfixesSelectionNotify>(*seen))
        return;
    const auto& change = std::get<XfixesSelectionNotify>(*seen);
    auto& kept = selection.owner_changes;
    std::erase_if(kept, [&](const XfixesSelectionNotify& older) { return older.selection == change.selection; });
    kept.push_back(change);
}

std::optional<SelectionEvent> next_selection_event(SelectionManager& selection) {
    if (!selection.owner_changes.empty()) {
        SelectionEvent kept = selection.owner_changes.front();
        selection.owner_changes.erase(selection.owner_changes.begin());
        return kept;
    }
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(selection.raw())}) {
        if ((event->response_type & 0x7f) == 0) {
            // Errors of unchecked requests arrive here; nothing waits for them.
            if (spdlog::should_log(spdlog::level::debug))
                spdlog::debug("Discarded X error: {}",
                              x_error(*reinterpret_cast<const xcb_generic_error_t*>(event.get())).message);
            continue;
        }
        if (auto found = as_selection_event(selection, *event))
            return found;
    }
    return std::nullopt;
}

} // namespace stashel::x11
