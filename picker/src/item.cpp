/*
 * Turns one history entry from the daemon into a picker row, moving its strings and copying its id
 * and pin flag.
 */
#include "item.hpp"

#include <utility>

namespace stashel::picker {

ClipboardItem ClipboardItem::from(ipc::EntryInfo info) {
    return ClipboardItem{
        .preview = std::move(info.preview),
        .content_type = std::move(info.content_type),
        .source = std::move(info.source),
        .id = info.id,
        .pinned = info.pinned,
    };
}

} // namespace stashel::picker
