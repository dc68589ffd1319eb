#pragma once

#include <string>
#include <string_view>

namespace tovik {

// A text in its debug form: double quotes, with backslash escapes for quotes,
// backslashes and control characters; other characters unchanged.
std::string debug_quote(std::string_view text);

// Bytes read as UTF-8: each maximal invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace tovik
