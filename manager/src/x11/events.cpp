#include "x11/events.hpp"

#include <algorithm>
#include <vector>

#include <spdlog/spdlog.h>

namespace stashel::x11 {

namespace {

bool is_owner_change_of(const KeptEvent& kept, xcb_atom_t selection_atom) {
    const auto* change = std::get_if<XfixesSelectionNotify>(&kept.event);
    return change && change->selection == selection_atom;
}

xcb_window_t owner_of(const KeptEvent& kept) { return std::get<XfixesSelectionNotify>(kept.event).owner; }

void keep(SelectionManager& selection, SelectionEvent seen, std::uint32_t sequence) {
    auto& kept = selection.kept_events;
    if (const auto* change = std::get_if<XfixesSelectionNotify>(&seen)) {
        // An owner that claims without end during a long transfer would
        // otherwise grow the list without bound. The drain acts only on the
        // newest change; owner_changed_before needs, for any owner, the
        // oldest change to another window: the oldest change and the oldest
        // to a window other than its own give that.
        std::vector<std::deque<KeptEvent>::iterator> same;
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (is_owner_change_of(*it, change->selection))
                same.push_back(it);
        if (same.size() >= 3) {
            const auto other = std::find_if(same.begin(), same.end(),
                                            [&](auto it) { return owner_of(*it) != owner_of(*same.front()); });
            kept.erase(other == same.end() - 1 ? same[1] : same.back());
        }
    }
    kept.push_back(KeptEvent{std::move(seen), sequence});
}

} // namespace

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

void keep_selection_event(SelectionManager& selection, const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7f) == 0) {
        if (spdlog::should_log(spdlog::level::debug))
            spdlog::debug("Discarded X error: {}",
                          x_error(reinterpret_cast<const xcb_generic_error_t&>(event)).message);
        return;
    }
    if (auto seen = as_selection_event(selection, event))
        keep(selection, std::move(*seen), event.full_sequence);
}

void keep_owner_change(SelectionManager& selection, const xcb_generic_event_t& event) {
    auto seen = as_selection_event(selection, event);
    if (seen && std::holds_alternative<XfixesSelectionNotify>(*seen))
        keep(selection, std::move(*seen), event.full_sequence);
}

bool owner_change_kept(const SelectionManager& selection, xcb_atom_t selection_atom) {
    return std::any_of(selection.kept_events.begin(), selection.kept_events.end(),
                       [&](const KeptEvent& kept) { return is_owner_change_of(kept, selection_atom); });
}

bool owner_changed_before(const SelectionManager& selection, xcb_atom_t selection_atom, xcb_window_t owner,
                          std::uint32_t request_sequence) {
    // The server stamps each event with the sequence number of the last
    // request it has read from us; sequence numbers wrap, so they are
    // compared by their difference.
    return std::any_of(selection.kept_events.begin(), selection.kept_events.end(), [&](const KeptEvent& kept) {
        return is_owner_change_of(kept, selection_atom) &&
               owner_of(kept) != owner &&
               static_cast<std::int32_t>(kept.sequence - request_sequence) < 0;
    });
}

std::optional<SelectionEvent> next_selection_event(SelectionManager& selection) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(selection.raw())})
        keep_selection_event(selection, *event);
    auto& kept = selection.kept_events;
    while (!kept.empty()) {
        SelectionEvent next = std::move(kept.front().event);
        kept.pop_front();
        const auto* change = std::get_if<XfixesSelectionNotify>(&next);
        if (change && owner_change_kept(selection, change->selection))
            continue;
        return next;
    }
    return std::nullopt;
}

} // namespace stashel::x11
