#include "clipboard/filter.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <spdlog/spdlog.h>

#include "support/unicode.hpp"

namespace stashel::clipboard {

namespace {

std::optional<ContentFilter::Pattern> compile(const std::string& text) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        if (pcre2_get_error_message(error, message, sizeof message) < 0)
            message[0] = 0;
        spdlog::warn("Invalid ignore pattern '{}': {}", text, reinterpret_cast<const char*>(message));
        return std::nullopt;
    }
    // Without JIT support the interpreter matches the same way, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return ContentFilter::Pattern{
        .text = text,
        .code = std::shared_ptr<pcre2_code>(code, &pcre2_code_free),
    };
}

} // namespace

bool ContentFilter::Pattern::matches(std::string_view subject) const {
    const pcre2_code* compiled = code.get();
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(compiled, nullptr), &pcre2_match_data_free);
    if (!match)
        return false;
    // A subject that is not UTF-8 is an error of the engine, not a match.
    int result = pcre2_match(compiled, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                             match.get(), nullptr);
    // The JIT's small machine stack runs out on repeated groups over long
    // texts; the interpreter keeps its backtracking on the heap and finishes.
    if (result == PCRE2_ERROR_JIT_STACKLIMIT)
        result = pcre2_match(compiled, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, PCRE2_NO_JIT,
                             match.get(), nullptr);
    return result >= 0;
}

ContentFilter ContentFilter::make(const config::BehaviorConfig& behavior, const config::FilterConfig& filters) {
    ContentFilter filter;
    for (const std::string& text : filters.ignore_patterns)
        if (auto pattern = compile(text))
            filter.patterns.push_back(std::move(*pattern));
    for (const std::string& name : filters.ignore_classes)
        filter.ignore_classes.push_back(support::to_lower(name));
    filter.min_length = behavior.min_length;
    filter.max_length = behavior.max_length;
    filter.max_image_size = behavior.max_image_size;
    filter.ignore_empty = behavior.ignore_empty;
    return filter;
}

void ContentFilter::reload(const config::BehaviorConfig& behavior, const config::FilterConfig& filters) {
    *this = make(behavior, filters);
    spdlog::info("Content filter reloaded");
}

bool ContentFilter::should_filter(const ClipboardContent& content, std::optional<std::string_view> source) const {
    if (source) {
        std::string lowered = support::to_lower(*source);
        for (const std::string& name : ignore_classes) {
            if (lowered.find(name) != std::string::npos) {
                spdlog::debug("Filtering content from ignored class: {}", *source);
                return true;
            }
        }
    }
    if (const auto* text = content.as_text())
        return should_filter_text(text->text);
    return should_filter_image(content.as_image()->data);
}

bool ContentFilter::should_filter_text(std::string_view text) const {
    if (ignore_empty && support::trim_white_space(text).empty()) {
        spdlog::debug("Filtering empty text");
        return true;
    }
    std::uint64_t length = text.size();
    if (length < min_length) {
        spdlog::debug("Filtering text below min length: {} < {}", length, min_length);
        return true;
    }
    if (length > max_length) {
        spdlog::debug("Filtering text above max length: {} > {}", length, max_length);
        return true;
    }
    for (const Pattern& pattern : patterns) {
        if (pattern.matches(text)) {
            spdlog::debug("Filtering text matching pattern: {}", pattern.text);
            return true;
        }
    }
    return false;
}

bool ContentFilter::should_filter_image(std::span<const std::uint8_t> data) const {
    if (data.empty() && ignore_empty) {
        spdlog::debug("Filtering empty image");
        return true;
    }
    if (data.size() > max_image_size) {
        spdlog::debug("Filtering image above max size: {} > {}", data.size(), max_image_size);
        return true;
    }
    return false;
}

} // namespace stashel::clipboard
