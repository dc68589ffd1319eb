#pragma once

// RFC 3339 text of capture times, always in UTC with the offset "+00:00".

#include <cstdint>
#include <string>

#include "clipboard/entry.hpp"

namespace stashel::ipc {

// 2026-12-14T14:11:27+00:00; a fraction only when the sub-second part is not
// zero: 3 digits for whole milliseconds, else 6 for whole microseconds, else
// 9. Years outside 0..9999 carry their sign and at least four digits.
std::string format_rfc3339(clipboard::Timestamp time);

// The same for `seconds` since the Unix epoch plus `nanoseconds`
// (0..999999999) past that second.
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);

} // namespace stashel::ipc
