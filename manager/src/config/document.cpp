#include "config/document.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <pthread.h>

#include "support/unicode.hpp"

namespace stashel::config {

namespace {

struct Line {
    std::size_t offset; // of its first byte in the text
    std::string_view text; // without its line feed
};

std::optional<Line> line_at(std::string_view text, std::size_t number) {
    std::size_t offset = 0;
    for (std::size_t n = 1; n < number; ++n) {
        std::size_t feed = text.find('\n', offset);
        if (feed == std::string_view::npos)
            return std::nullopt;
        offset = feed + 1;
    }
    std::size_t end = std::min(text.find('\n', offset), text.size());
    return Line{offset, text.substr(offset, end - offset)};
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += support::decode_char(text, i).length)
        ++count;
    return count;
}

// Byte index of the character at a 1-based column, or nullopt past the end.
std::optional<std::size_t> byte_of_column(std::string_view line, std::size_t column) {
    std::size_t i = 0;
    for (std::size_t c = 1; c < column; ++c) {
        if (i >= line.size())
            return std::nullopt;
        i += support::decode_char(line, i).length;
    }
    return i;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_blanks(std::string_view line, std::size_t i) {
    while (i < line.size() && is_blank(line[i]))
        ++i;
    return i;
}

bool is_bare_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// End of a quoted string starting at line[i], or nullopt when it is not closed on this line.
std::optional<std::size_t> skip_string(std::string_view line, std::size_t i) {
    char quote = line[i];
    if (line.substr(i, 3) == std::string(3, quote)) {
        std::size_t close = line.find(std::string(3, quote), i + 3);
        if (close == std::string_view::npos)
            return std::nullopt;
        return close + 3;
    }
    for (++i; i < line.size(); ++i) {
        if (quote == '"' && line[i] == '\\')
            ++i;
        else if (line[i] == quote)
            return i + 1;
    }
    return std::nullopt;
}

// End of the (possibly dotted) key starting at line[start], without trailing blanks.
std::optional<std::size_t> key_end(std::string_view line, std::size_t start) {
    std::size_t i = start;
    for (;;) {
        i = skip_blanks(line, i);
        if (i >= line.size())
            return std::nullopt;
        if (line[i] == '"' || line[i] == '\'') {
            auto end = skip_string(line, i);
            if (!end)
                return std::nullopt;
            i = *end;
        } else if (is_bare_key_char(line[i])) {
            while (i < line.size() && is_bare_key_char(line[i]))
                ++i;
        } else {
            return std::nullopt;
        }
        std::size_t end = i;
        i = skip_blanks(line, i);
        if (i < line.size() && line[i] == '.') {
            ++i;
            continue;
        }
        return end;
    }
}

std::optional<toml::table> try_parse(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The decoded segments of a key as written ("a.\"b c\"" gives a, b c).
std::optional<std::vector<std::string>> key_segments(std::string_view key_text) {
    auto doc = try_parse(std::string(key_text) + " = 0");
    if (!doc)
        return std::nullopt;
    std::vector<std::string> segments;
    const toml::table* table = &*doc;
    while (table && table->size() == 1) {
        const toml::table* next = nullptr;
        for (const auto& [key, value] : *table) {
            segments.emplace_back(key.str());
            if (!value.is_table())
                return segments;
            next = value.as_table();
        }
        table = next;
    }
    return std::nullopt;
}

struct Duplicate {
    TextSpan at;
    std::string message;
};

Duplicate make_duplicate(const Line& line, std::size_t key_start, std::size_t key_stop,
                         std::vector<std::string> table_path, const std::vector<std::string>& segments) {
    table_path.insert(table_path.end(), segments.begin(), segments.end() - 1);
    std::string where = table_path.empty() ? "document root" : fmt::format("table `{}`", fmt::join(table_path, "."));
    TextSpan at{.line = 0,
                .column = char_count(line.text.substr(0, key_start)) + 1,
                .length = char_count(line.text.substr(key_start, key_stop - key_start))};
    return {at, fmt::format("duplicate key `{}` in {}", segments.back(), where)};
}

// A table header naming a key its parent table already holds: the lines
// before it form a complete document in which to look the key up.
std::optional<Duplicate> duplicate_header(std::string_view text, const Line& line, std::size_t bracket) {
    if (bracket >= line.text.size() || line.text[bracket] != '[')
        return std::nullopt;
    bool of_array = line.text.substr(bracket, 2) == "[[";
    std::size_t start = skip_blanks(line.text, bracket + (of_array ? 2 : 1));
    auto stop = key_end(line.text, start);
    if (!stop)
        return std::nullopt;
    auto segments = key_segments(line.text.substr(start, *stop - start));
    auto before = try_parse(text.substr(0, line.offset));
    if (!segments || !before)
        return std::nullopt;

    const toml::table* parent = &*before;
    for (std::size_t i = 0; i + 1 < segments->size(); ++i) {
        const toml::node* node = parent->get((*segments)[i]);
        if (node && node->is_table()) {
            parent = node->as_table();
        } else if (const toml::array* array = node ? node->as_array() : nullptr;
                   array && !array->empty() && array->back().is_table() && !array->back().as_table()->is_inline()) {
            parent = array->back().as_table();
        } else {
            return std::nullopt;
        }
    }
    if (!parent->contains(segments->back()))
        return std::nullopt;
    return make_duplicate(line, start, *stop, {}, *segments);
}

// Key path of the table holding a key, found without recursion since the
// tree may be deep.
std::optional<std::vector<std::string>> path_of_key(const toml::table& root, std::string_view wanted) {
    struct Visit {
        const toml::node* node;
        std::size_t parent; // index in visits, npos for the root
        std::string_view key; // empty for array elements
    };
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<Visit> visits{{&root, none, {}}};
    for (std::size_t v = 0; v < visits.size(); ++v) {
        if (const toml::table* table = visits[v].node->as_table()) {
            for (const auto& [key, value] : *table) {
                if (key.str() == wanted) {
                    std::vector<std::string> path;
                    for (std::size_t p = v; p != none; p = visits[p].parent)
                        if (!visits[p].key.empty())
                            path.emplace_back(visits[p].key);
                    std::reverse(path.begin(), path.end());
                    return path;
                }
                visits.push_back({&value, v, key.str()});
            }
        } else if (const toml::array* array = visits[v].node->as_array()) {
            for (const toml::node& element : *array)
                visits.push_back({&element, v, {}});
        }
    }
    return std::nullopt;
}

// A key-value pair whose key its table already holds. The parser reports it
// at the value; the key is the one ending in "= " just before, found among
// the places a key can start on the line. Putting a fresh key in its place
// and parsing again shows which table the pair belongs to.
std::optional<Duplicate> duplicate_pair(std::string_view text, const Line& line, std::size_t value) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < value;) {
        char c = line.text[i];
        if (c == '"' || c == '\'') {
            auto end = skip_string(line.text, i);
            if (!end)
                break;
            i = *end;
            continue;
        }
        if (c == '#')
            break;
        if (c == '{' || c == ',')
            starts.push_back(i + 1);
        ++i;
    }

    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        std::size_t start = skip_blanks(line.text, *it);
        auto stop = key_end(line.text, start);
        if (!stop)
            continue;
        std::size_t i = skip_blanks(line.text, *stop);
        if (i >= line.text.size() || line.text[i] != '=' || skip_blanks(line.text, i + 1) != value)
            continue;

        auto segments = key_segments(line.text.substr(start, *stop - start));
        if (!segments)
            return std::nullopt;
        std::string probe = "stashel_probe";
        while (text.find(probe) != std::string_view::npos)
            probe += "_";
        std::string changed = fmt::format("{}{}{}{}\n", text.substr(0, line.offset), line.text.substr(0, start), probe,
                                          line.text.substr(*stop));
        auto doc = try_parse(changed);
        if (!doc)
            doc = try_parse(changed + std::string(text.substr(std::min(text.size(), line.offset + line.text.size() + 1))));
        if (!doc)
            return std::nullopt;
        auto path = path_of_key(*doc, probe);
        if (!path)
            return std::nullopt;
        return make_duplicate(line, start, *stop, std::move(*path), *segments);
    }
    return std::nullopt;
}

std::optional<Duplicate> duplicate_of(std::string_view text, const toml::parse_error& error) {
    constexpr std::string_view header = "Error while parsing table header: cannot redefine existing ";
    constexpr std::string_view pair = "Error while parsing key-value pair: cannot redefine existing ";
    std::string_view description = error.description();
    bool is_header = description.starts_with(header);
    bool is_pair = description.starts_with(pair) && !description.ends_with(" as dotted key-value pair");
    if (!is_header && !is_pair)
        return std::nullopt;

    const auto& where = error.source().begin;
    auto line = line_at(text, where.line);
    if (!line)
        return std::nullopt;
    auto at = byte_of_column(line->text, where.column);
    if (!at)
        return std::nullopt;
    auto found = is_header ? duplicate_header(text, *line, *at) : duplicate_pair(text, *line, *at);
    if (found)
        found->at.line = where.line;
    return found;
}

} // namespace

TextSpan span_of(const toml::source_region& region) {
    TextSpan span{.line = region.begin.line, .column = region.begin.column, .length = 1};
    if (region.end.line > region.begin.line)
        span.length = std::numeric_limits<std::size_t>::max();
    else if (region.end.line == region.begin.line && region.end.column > region.begin.column)
        span.length = region.end.column - region.begin.column;
    return span;
}

std::string reader_message(std::string_view text, const TextSpan& at, std::string_view message,
                           const std::vector<std::string>& key_path) {
    if (at.line == 0 || at.column == 0) {
        std::string out = fmt::format("{}\n", message);
        if (!key_path.empty())
            out += fmt::format("in `{}`\n", fmt::join(key_path, "."));
        return out;
    }

    std::string_view source;
    if (auto line = line_at(text, at.line))
        source = line->text;
    if (source.ends_with('\r'))
        source.remove_suffix(1);

    std::string number = std::to_string(at.line);
    std::string gutter(number.size() + 1, ' ');
    std::size_t before = at.column - 1;
    std::size_t chars = char_count(source);
    std::size_t room = chars > before ? chars - before : 1;
    std::size_t carets = std::clamp<std::size_t>(at.length, 1, room);
    return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", at.line, at.column, gutter,
                       number, source, gutter, std::string(before + 1, ' '), std::string(carets, '^'), message);
}

std::expected<toml::table, std::string> parse_document(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        if (auto duplicate = duplicate_of(text, error))
            return std::unexpected(reader_message(text, duplicate->at, duplicate->message));
        return std::unexpected(reader_message(text, span_of(error.source()), error.description()));
    }
}

namespace {

// The end of the string that starts at text[start] with its quote: past the
// closing quote, at the line feed that ends a one-line string early, or at
// the end of the text. Basic strings have backslash escapes, literal ones none.
std::size_t end_of_string(std::string_view text, std::size_t start) {
    const char quote = text[start];
    const bool escapes = quote == '"';
    const std::string_view triple = escapes ? std::string_view("\"\"\"") : std::string_view("'''");
    if (text.substr(start, 3) == triple) {
        for (std::size_t i = start + 3; i < text.size(); ++i) {
            if (escapes && text[i] == '\\')
                ++i;
            else if (text.substr(i, 3) == triple)
                return i + 3;  // quotes right after it belong to the string and open nothing
        }
        return text.size();
    }
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        if (escapes && text[i] == '\\')
            ++i;
        else if (text[i] == quote)
            return i + 1;
        else if (text[i] == '\n')
            return i;
    }
    return text.size();
}

// A bound of how deep the tables of the text can nest: the dots of the last
// table header, plus the brackets and braces open here, plus the dots of the
// key being read. Strings and comments open nothing, and neither do the dots
// of values (floats, times), which end with the next comma, equals sign or line.
std::size_t nesting_bound(std::string_view text) {
    std::size_t header = 0, open = 0, dots = 0, bound = 1;
    bool line_start = true, in_header = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '#':
            i = std::min(text.find('\n', i), text.size()) - 1;
            continue;
        case '"':
        case '\'':
            i = end_of_string(text, i) - 1;
            line_start = false;
            continue;
        case '\n':
            dots = 0;
            line_start = true;
            continue;
        case '[':
            if (line_start && open == 0) {
                in_header = true;
                header = 1;
                if (i + 1 < text.size() && text[i + 1] == '[')
                    ++i;
            } else {
                ++open;
            }
            dots = 0;
            break;
        case ']':
            if (in_header && open == 0)
                in_header = false;
            else if (open > 0)
                --open;
            dots = 0;
            break;
        case '{':
            ++open;
            dots = 0;
            break;
        case '}':
            if (open > 0)
                --open;
            dots = 0;
            break;
        case '=':
        case ',':
            dots = 0;
            break;
        case '.':
            ++(in_header ? header : dots);
            break;
        default:
            break;
        }
        if (c != ' ' && c != '\t' && c != '\r')
            line_start = false;
        bound = std::max(bound, header + open + dots + 1);
    }
    return bound;
}

} // namespace

int run_with_stack_for(std::string_view text, const std::function<void()>& fn) {
    // Each level of tables costs the parser about 250 bytes of stack.
    constexpr std::size_t bytes_per_level = 1024;
    constexpr std::size_t levels_in_place = 1024;
    const std::size_t levels = nesting_bound(text);
    if (levels <= levels_in_place) {
        fn();
        return 0;
    }

    struct Job {
        const std::function<void()>& fn;
        std::exception_ptr failure;
    } job{fn, nullptr};
    auto body = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        try {
            j->fn();
        } catch (...) {
            j->failure = std::current_exception();
        }
        return nullptr;
    };

    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr))
        return rc;
    std::size_t stack = levels * bytes_per_level + (1u << 20);
    int rc = pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    if (rc == 0)
        rc = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    if (rc)
        return rc;
    pthread_join(thread, nullptr);
    if (job.failure)
        std::rethrow_exception(job.failure);
    return 0;
}

} // namespace stashel::config
