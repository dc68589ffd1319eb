// The content filter with an arbitrary ignore pattern (and window class) on
// arbitrary text: the bytes before the first NUL are the pattern, the rest
// is the text.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <spdlog/spdlog.h>

#include "clipboard/filter.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every invalid pattern would write a WARN line.
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stashel;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = std::min(input.find('\0'), input.size());
    std::string_view pattern = input.substr(0, split);
    std::string_view text = input.substr(std::min(split + 1, input.size()));
    config::BehaviorConfig behavior;
    config::FilterConfig filters{.ignore_patterns = {std::string(pattern)}, .ignore_classes = {std::string(pattern)}};
    auto filter = clipboard::ContentFilter::make(behavior, filters);
    (void)filter.should_filter_text(text);
    (void)filter.should_filter(clipboard::ClipboardContent::text(std::string(text)), text);
    return 0;
}
