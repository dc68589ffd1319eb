#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/entry.hpp"
#include "config/types.hpp"

struct pcre2_real_code_8;

namespace stashel::clipboard {

// Decides whether captured content is dropped before it enters the history:
// content from ignored window classes, empty or whitespace-only text, text
// outside the length bounds or matching an ignore pattern, empty images and
// images above the size limit. Each drop writes one DEBUG line.
//
// Ignore patterns fail closed: they keep passwords and tokens out of the
// history, so a pattern whose engine gives up on a text (match limit, JIT
// stack, depth or heap limit) drops that text, with a WARN line naming the
// pattern and the engine's error. The limits bound one capture's filtering to
// tens of milliseconds even for a backtracking pattern on a text of
// max_length bytes.
class ContentFilter {
public:
    // One compiled ignore pattern with its text as configured.
    struct Pattern {
        std::string text;
        std::shared_ptr<pcre2_real_code_8> code;  // compiled once, shared by copies
        // Whether the pattern matches anywhere in subject, or the engine's
        // error text when it gave up (a limit reached, a subject that is not
        // UTF-8). subject_checked: the subject is known to be valid UTF-8.
        std::expected<bool, std::string> search(std::string_view subject, bool subject_checked = false) const;
        // A search that gave up counts as a match.
        bool matches(std::string_view subject) const;
    };

    // Patterns that fail to compile are warned about and left out.
    static ContentFilter make(const config::BehaviorConfig& behavior, const config::FilterConfig& filters);

    // source: the owner window's class, when known.
    bool should_filter(const ClipboardContent& content, std::optional<std::string_view> source) const;
    bool should_filter_text(std::string_view text) const;
    bool should_filter_image(std::span<const std::uint8_t> data) const;

    // Rebuilds every field from a newly read configuration.
    void reload(const config::BehaviorConfig& behavior, const config::FilterConfig& filters);

    std::vector<Pattern> patterns;
    std::vector<std::string> ignore_classes;  // lower-cased
    std::uint64_t min_length = 0;             // bytes of UTF-8
    std::uint64_t max_length = 0;             // bytes of UTF-8
    std::uint64_t max_image_size = 0;         // bytes
    bool ignore_empty = false;
};

} // namespace stashel::clipboard
