#include "clipboard/filter.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <spdlog/spdlog.h>

#include "support/unicode.hpp"

namespace stashel::clipboard {

namespace {

// Backtracking steps one search may take. The JIT counts them per start
// position and the interpreter per call; a catastrophic pattern such as
// (a+)+b gives up after ~10 ms on the JIT and ~50 ms on the interpreter,
// while ordinary patterns never come near it, even on texts of 10 MiB.
constexpr std::uint32_t match_limit = 1'000'000;
// The JIT keeps one backtracking frame (~24 bytes) per iteration of a
// repeated group on its own stack. The pages are reserved, not touched, so
// a stack of 8 MiB costs memory only as deep matches reach it; it lets a
// group repeat ~350,000 times. The default of 32 KiB runs out at ~1,000.
constexpr std::size_t jit_stack_start = 32 << 10;
constexpr std::size_t jit_stack_max = 8 << 20;
// The interpreter (patterns the JIT cannot compile) keeps its frames on the
// heap: ~256 bytes per level, so 64 MiB and this depth end together.
constexpr std::uint32_t heap_limit_kib = 64 << 10;
constexpr std::uint32_t depth_limit = 250'000;

// The limits, the JIT stack and the match data of one thread, made on the
// first search of that thread and reused by every later one.
class MatchResources {
public:
    MatchResources() {
        context_.reset(pcre2_match_context_create(nullptr));
        stack_.reset(pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr));
        data_.reset(pcre2_match_data_create(1, nullptr));
        if (!context_)
            return;
        pcre2_set_match_limit(context_.get(), match_limit);
        pcre2_set_depth_limit(context_.get(), depth_limit);
        pcre2_set_heap_limit(context_.get(), heap_limit_kib);
        if (stack_)
            pcre2_jit_stack_assign(context_.get(), nullptr, stack_.get());
    }

    // PCRE2_ERROR_NOMEMORY when the thread's resources could not be made:
    // without its limits a search could run for minutes.
    int match(const pcre2_code* code, std::string_view subject, std::uint32_t options) {
        if (!context_ || !stack_ || !data_)
            return PCRE2_ERROR_NOMEMORY;
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options,
                           data_.get(), context_.get());
    }

private:
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context_{nullptr,
                                                                                     &pcre2_match_context_free};
    std::unique_ptr<pcre2_jit_stack, decltype(&pcre2_jit_stack_free)> stack_{nullptr, &pcre2_jit_stack_free};
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data_{nullptr, &pcre2_match_data_free};
};

std::string error_text(int error) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(error, message, sizeof message) < 0)
        return "error " + std::to_string(error);
    return reinterpret_cast<const char*>(message);
}

std::optional<ContentFilter::Pattern> compile(const std::string& text) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (code == nullptr) {
        spdlog::warn("Invalid ignore pattern '{}': {}", text, error_text(error));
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

std::expected<bool, std::string> ContentFilter::Pattern::search(std::string_view subject, bool subject_checked) const {
    thread_local MatchResources resources;
    const int result = resources.match(code.get(), subject, subject_checked ? PCRE2_NO_UTF_CHECK : 0);
    if (result >= 0)
        return true;
    if (result == PCRE2_ERROR_NOMATCH)
        return false;
    return std::unexpected(error_text(result));
}

bool ContentFilter::Pattern::matches(std::string_view subject) const { return search(subject).value_or(true); }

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
    // The first search checks that the text is UTF-8; the others need not.
    bool checked = false;
    for (const Pattern& pattern : patterns) {
        auto found = pattern.search(text, checked);
        if (!found) {
            spdlog::warn("Filtering text: ignore pattern '{}' gave up: {}", pattern.text, found.error());
            return true;
        }
        if (*found) {
            spdlog::debug("Filtering text matching pattern: {}", pattern.text);
            return true;
        }
        checked = true;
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
