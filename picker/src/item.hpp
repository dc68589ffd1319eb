#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/records.hpp"

namespace stashel::picker {

// One row of the picker's list: an entry of the daemon's history reply
// without its size and time stamp.
struct ClipboardItem {
    std::string preview{};
    std::string content_type{};  // "text" or "image"
    std::optional<std::string> source{};
    std::uint64_t id = 0;
    bool pinned = false;

    static ClipboardItem from(ipc::EntryInfo info);

    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

} // namespace stashel::picker
