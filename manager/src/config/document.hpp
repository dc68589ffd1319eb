#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace stashel::config {

// Where an offending item lies: line and column count from 1 and, like the
// length, count characters; line 0 means the position is unknown.
struct TextSpan {
    std::size_t line = 0;
    std::size_t column = 0;
    std::size_t length = 1;
};

// The span of a parsed node; one that runs over several lines reaches to the
// end of its first line.
TextSpan span_of(const toml::source_region& region);

// The reader's message for a failure: when the span is known, the position
// line, the source line with a caret row under the item, then the message;
// otherwise the message and, when given, the key path ("in `a.b`").
std::string reader_message(std::string_view text, const TextSpan& at, std::string_view message,
                           const std::vector<std::string>& key_path = {});

// Parses a whole document. A failure is the finished reader message; a key
// or table header given twice reads "duplicate key `k` in table `t`" (or
// "in document root") with the caret under the repeated key.
std::expected<toml::table, std::string> parse_document(std::string_view text);

// Runs fn on a thread whose stack fits the deepest tables the text could
// nest, since the parser recurses once per level while building and
// destroying them; shallow texts run on the calling thread. Returns 0, or
// the errno of a thread that could not be started.
int run_with_stack_for(std::string_view text, const std::function<void()>& fn);

} // namespace stashel::config
