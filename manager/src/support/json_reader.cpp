/*
 * A JSON reader that parses text into a tree of Value nodes, each recording where it starts and
 * ends, and that reports the first fault as a ReadError with a line and a column. Parser reads the
 * text once by recursive descent, and a Shape decides how much of each value is built: all of it,
 * only the object fields that a partial shape names, or nothing, in which case the value is only
 * checked. Faults are thrown as an internal Fault, and parse and parse_elements turn them into
 * std::unexpected. The remaining functions convert Values to nlohmann::json and word type-mismatch
 * messages, using format_float for doubles.
 */
#include "support/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/huge_pages.hpp"
#include "support/unicode.hpp"

namespace stashel::support::json {

namespace {

// Counts nesting of arrays and objects together. enter takes one level and each closing bracket
// gives it back, so 128 nested brackets are read and the 129th fails.
constexpr int max_depth = 128;

// A distinct type, so the catch blocks in parse and parse_elements convert only parser faults. Any
// other exception, such as std::bad_alloc, passes through them.
struct Fault {
    ReadError error;
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit. parse_hex4 relies on this to tell bad digits
// apart.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ones repeats a byte value into all eight lanes of a word when multiplied by it. highs masks bit
// 7 of each lane.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// True when one of the eight bytes ends a plain run inside a string: a
// quotation mark, a backslash or a control character.
bool has_string_stop(std::uint64_t x) {
    // XOR turns each lane that holds a quotation mark into zero, and likewise for the backslash on
    // the next line.
    std::uint64_t quote = x ^ (ones * '"');
    std::uint64_t backslash = x ^ (ones * '\\');
    // (v - ones) & ~v sets bit 7 in a zero lane, and (x - 0x20 per lane) & ~x sets it in a lane
    // below 0x20. Bytes of 0x80 and up are never flagged because ~x clears their bit 7. A borrow
    // can only flag lanes above a real hit, so the answer for the word as a whole is exact.
    // Example: a lane holding 0x22 becomes 0 after the XOR, and 0 - 1 = 0xFF has bit 7 set, so it
    // is flagged.
    std::uint64_t found = ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
    return (found & highs) != 0;
}

using Each = std::function<bool(Value&)>;

// scalar_shape is a partial shape that is given to an object read while streaming, so that object
// is only checked. whole_shape is given to a kept field that names no shape of its own.
constexpr Shape scalar_shape{.whole = false};
constexpr Shape whole_shape{};

// What the reader builds of one value: everything (a whole shape), what a
// partial shape keeps, or nothing at all (no shape: the value is only
// checked).
class Parser {
public:
    // Only a pointer into the text is kept. The text must outlive the parser, and also any
    // returned Value whose view points into it.
    explicit Parser(std::string_view text) : s_(text.data()), n_(text.size()) {}

    // `each` is passed only to this top-level value, so only a top-level array is streamed. After
    // the value, only white space may follow.
    Value parse_document(const Shape* shape, const Each* each) {
        Value value;
        parse_value(value, shape, each);
        if (skip_white_space())
            fail_peek("trailing characters");
        return value;
    }

private:
    // The column is the number of bytes since the start of the line. For a byte that has been
    // consumed, the column counts it.
    Position here() const { return {line_, i_ - line_start_}; }

    // The position after the byte at index - 1; index lies on the current
    // line or a little past it when the fault consumed a line feed.
    Position position_at(std::size_t index) const {
        // Counts the line feeds consumed since the last white-space skip. Example: a line feed
        // inside a string is consumed before the control-character fault, so the fault lands on
        // the next line at column 0.
        Position p{line_, 0};
        std::size_t start = line_start_;
        for (std::size_t k = line_start_; k < index; ++k) {
            if (s_[k] == '\n') {
                ++p.line;
                start = k + 1;
            }
        }
        p.column = index - start;
        return p;
    }

    [[noreturn]] void fail_at(std::size_t index, std::string_view message) const {
        throw Fault{ReadError{std::string(message), position_at(index)}};
    }
    // A fault noticed at the current byte, consumed or not.
    [[noreturn]] void fail(std::string_view message) const { fail_at(i_, message); }
    // A fault in the byte not yet consumed: the position counts it.
    [[noreturn]] void fail_peek(std::string_view message) const { fail_at(i_ < n_ ? i_ + 1 : n_, message); }

    // Skips white space; true when a byte follows.
    bool skip_white_space() {
        // This is the only place that advances line_ and line_start_. Any other code that consumes
        // a line feed fails straight afterwards, and position_at accounts for that.
        while (i_ < n_) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '\n') {
                ++i_;
                ++line_;
                line_start_ = i_;
            } else {
                return true;
            }
        }
        return false;
    }

    // `each`, when given, streams the elements of an array found here.
    void parse_value(Value& out, const Shape* shape, const Each* each = nullptr) {
        if (!skip_white_space())
            fail_peek("EOF while parsing a value");
        // start is taken after the white space, at the value's first byte. end is set after its
        // last byte.
        out.start = here();
        switch (s_[i_]) {
        case 'n':
            ++i_;
            parse_ident("ull");
            out.data = std::monostate{};
            break;
        case 't':
            ++i_;
            parse_ident("rue");
            out.data = true;
            break;
        case 'f':
            ++i_;
            parse_ident("alse");
            out.data = false;
            break;
        case '-':
            ++i_;
            parse_number(out, false);
            break;
        case '"': {
            ++i_;
            std::string text;
            // Text is decoded only when a shape is given. When the shape asks for a view, a string
            // without escapes sets only out.view, and the held string stays empty.
            parse_string(shape ? &text : nullptr, shape && shape->view ? &out.view : nullptr);
            out.data = std::move(text);
            break;
        }
        case '[':
            // enter both checks the depth and consumes the bracket.
            enter();
            parse_array(out, shape, each);
            break;
        case '{':
            enter();
            parse_object(out, each ? &scalar_shape : shape);
            break;
        default:
            // A number may start only with a digit here; the minus sign is handled above. Anything
            // else, such as '+' or '.', fails.
            if (is_digit(static_cast<unsigned char>(s_[i_])))
                parse_number(out, true);
            else
                fail_peek("expected value");
        }
        out.end = here();
    }

    // max_depth levels are read; the one below them is the fault.
    void enter() {
        if (remaining_depth_-- == 0)
            fail_peek("recursion limit exceeded");
        ++i_;
    }

    // The first letter has already been consumed by the switch. Example: "nul" at the end of the
    // text fails with EOF, and "nulx" fails with "expected ident".
    void parse_ident(std::string_view rest) {
        for (char expected : rest) {
            if (i_ >= n_)
                fail("EOF while parsing a value");
            if (s_[i_++] != expected)
                fail("expected ident");
        }
    }

    // Arrays keep only a whole shape. Under a partial shape, or with no shape, the elements of an
    // array are only checked.
    static const Shape* inner(const Shape* shape) { return shape && shape->whole ? shape : nullptr; }

    void parse_array(Value& out, const Shape* shape, const Each* each) {
        std::shared_ptr<Array> array;
        // When streaming, the shape applies to each element as given, even if partial, and no
        // array is allocated. Each element is read into the reused `streamed` and handed to the
        // callback.
        const Shape* element_shape = each ? shape : inner(shape);
        if (element_shape && !each)
            array = std::make_shared<Array>();
        Value streamed;
        bool first = true;
        for (;;) {
            if (!skip_white_space())
                fail_peek("EOF while parsing a list");
            char c = s_[i_];
            if (c == ']')
                break;
            if (first) {
                first = false;
            } else if (c == ',') {
                ++i_;
                if (!skip_white_space())
                    fail_peek("EOF while parsing a value");
                if (s_[i_] == ']')
                    fail_peek("trailing comma");
            } else {
                fail_peek("expected `,` or `]`");
            }
            if (array) {
                array->emplace_back();
                parse_value(array->back(), element_shape);
            } else if (element_shape) {
                parse_value(streamed, element_shape);
                // Once the callback returns false, the rest of the elements are still checked but
                // are no longer built or passed on.
                if (!(*each)(streamed))
                    element_shape = nullptr;
                streamed = Value{};
            } else {
                parse_value(streamed, nullptr);
            }
        }
        // Consumes ']' and gives back the depth level that enter took. When nothing was built,
        // data holds a null pointer: kind() still reports Array, but array() returns nullptr.
        ++i_;
        ++remaining_depth_;
        out.data = std::move(array);
    }

    // The field of a partial shape that keeps this member, if any; counts
    // the members kept per field.
    static const Shape::Field* kept_field(const Shape& shape, std::string_view key, std::vector<std::uint8_t>& kept) {
        // Uses the first field whose key matches. Each field's counter lets at most two members
        // through. Example: {"a":1,"a":2,"a":3} keeps the first two members, and the third value
        // is only checked.
        for (std::size_t f = 0; f < shape.fields.size(); ++f) {
            if (shape.fields[f].key != key)
                continue;
            if (kept[f] == 2)
                return nullptr;
            ++kept[f];
            return &shape.fields[f];
        }
        return nullptr;
    }

    void parse_object(Value& out, const Shape* shape) {
        std::shared_ptr<Object> object;
        std::vector<std::uint8_t> kept;
        bool partial = shape && !shape->whole;
        // A partial shape with no fields builds no object, so its members are only checked.
        if (shape && (shape->whole || !shape->fields.empty()))
            object = std::make_shared<Object>();
        if (partial)
            kept.resize(shape->fields.size());
        std::string key;
        Value skipped;
        bool first = true;
        for (;;) {
            if (!skip_white_space())
                fail_peek("EOF while parsing an object");
            char c = s_[i_];
            if (c == '}')
                break;
            if (first) {
                first = false;
                if (c != '"')
                    fail_peek("key must be a string");
            } else if (c == ',') {
                ++i_;
                // Marks the member before this comma as followed by one. This is done only for
                // objects that are being built.
                if (object && !object->empty())
                    object->back().followed = true;
                if (!skip_white_space())
                    fail_peek("EOF while parsing a value");
                if (s_[i_] == '}')
                    fail_peek("trailing comma");
                if (s_[i_] != '"')
                    fail_peek("key must be a string");
            } else {
                fail_peek("expected `,` or `}`");
            }
            ++i_;
            key.clear();
            // The key is decoded only when an object is built. kept_field needs the key only in
            // that case, because an unbuilt object has no fields to match.
            parse_string(object ? &key : nullptr);
            // key_end is the position just after the key's closing quotation mark.
            Position key_end = here();
            if (!skip_white_space())
                fail_peek("EOF while parsing an object");
            if (s_[i_] != ':')
                fail_peek("expected `:`");
            ++i_;
            const Shape* value_shape = shape;
            if (partial) {
                const Shape::Field* field = kept_field(*shape, key, kept);
                // A whole shape passes unchanged to every member. For a partial shape, a kept
                // member gets its field's shape or whole_shape, and an unkept member gets none and
                // is only checked.
                value_shape = !field ? nullptr : field->shape ? field->shape : &whole_shape;
            }
            if (object && value_shape) {
                // The member is appended first so its value is parsed in place. The moved-from key
                // is reset by key.clear() on the next pass.
                object->push_back(Member{.key = std::move(key), .key_end = key_end, .value = {}});
                parse_value(object->back().value, value_shape);
            } else {
                parse_value(skipped, nullptr);
            }
        }
        ++i_;
        ++remaining_depth_;
        out.data = std::move(object);
    }

    // The opening quotation mark is consumed. Without `out` the string is
    // only checked. With `view`, a string without escapes is left in the
    // text and `view` set to it instead of filling `out`.
    void parse_string(std::string* out, std::string_view* view = nullptr) {
        // start marks the beginning of the current plain run and is reset after each escape.
        std::size_t start = i_;
        bool escaped = false;
        // Escapes always add whole UTF-8 sequences, so the string is valid
        // exactly when each plain run between them is.
        bool valid = true;
        for (;;) {
            unsigned char seen = 0;  // OR of the plain bytes: bit 7 set means non-ASCII
            std::uint64_t seen_words = 0;
            // Scans eight bytes at a time while no stop byte appears. It ORs the words together so
            // that UTF-8 validation runs only when some byte has bit 7 set. The byte loop after it
            // then finds the exact stop.
            while (i_ + 8 <= n_) {
                std::uint64_t word;
                std::memcpy(&word, s_ + i_, 8);
                if (has_string_stop(word))
                    break;
                seen_words |= word;
                i_ += 8;
            }
            while (i_ < n_) {
                auto c = static_cast<unsigned char>(s_[i_]);
                if (c < 0x20 || c == '"' || c == '\\')
                    break;
                seen |= c;
                ++i_;
            }
            // If the text ends before the closing quotation mark, the fault is placed at the end
            // of the text.
            if (i_ >= n_)
                fail_at(n_, "EOF while parsing a string");
            std::string_view run(s_ + start, i_ - start);
            if (((seen & 0x80) != 0 || (seen_words & highs) != 0) && !is_valid_utf8(run))
                valid = false;
            char c = s_[i_];
            if (c == '"') {
                // A view is used only if no escape occurred anywhere in the string. Otherwise the
                // runs and the decoded escapes accumulate in `out`.
                if (view && !escaped) {
                    *view = run;
                } else if (out) {
                    // This branch is reached only when no earlier run or escape has added
                    // anything, so in practice it applies to strings without escapes.
                    if (out->empty()) {
                        out->reserve(huge_page_capacity(run.size()));
                        prefer_huge_pages(out->data(), out->capacity());
                    }
                    out->append(run);
                }
                // The closing quotation mark is consumed before the UTF-8 check fails, so that
                // fault is placed after the string.
                ++i_;
                if (!valid)
                    fail("invalid unicode code point");
                return;
            }
            if (c == '\\') {
                escaped = true;
                if (out)
                    out->append(run);
                ++i_;
                parse_escape(out);
                start = i_;
                continue;
            }
            // The control character is consumed, so the fault position counts it.
            ++i_;
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }

    void parse_escape(std::string* out) {
        if (i_ >= n_)
            fail("EOF while parsing a string");
        char decoded;
        switch (s_[i_++]) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u': parse_unicode_escape(out); return;
        default: fail("invalid escape");
        }
        if (out)
            out->push_back(decoded);
    }

    char32_t parse_hex4() {
        // With fewer than four bytes left, the reader moves to the end of the text so the EOF
        // fault is placed there. i_ never exceeds n_, so the subtraction cannot wrap.
        if (n_ - i_ < 4) {
            i_ = n_;
            fail("EOF while parsing a string");
        }
        char32_t value = 0;
        bool valid = true;
        for (int k = 0; k < 4; ++k) {
            int digit = hex_value(static_cast<unsigned char>(s_[i_ + k]));
            // All four digits are read before the result is judged, so an invalid-escape fault is
            // placed after them.
            valid = valid && digit >= 0;
            value = value * 16 + static_cast<char32_t>(digit < 0 ? 0 : digit);
        }
        i_ += 4;
        if (!valid)
            fail("invalid escape");
        return value;
    }

    void expect_escape_byte(char byte) {
        if (i_ >= n_)
            fail("EOF while parsing a string");
        if (s_[i_++] != byte)
            fail("unexpected end of hex escape");
    }

    void parse_unicode_escape(std::string* out) {
        char32_t first = parse_hex4();
        // A value in DC00..DFFF standing first fails.
        if (first >= 0xDC00 && first <= 0xDFFF)
            fail("lone leading surrogate in hex escape");
        // A code point that is not a surrogate is appended as UTF-8 directly.
        if (first < 0xD800 || first > 0xDBFF) {
            if (out)
                append_utf8(*out, first);
            return;
        }
        expect_escape_byte('\\');
        expect_escape_byte('u');
        char32_t second = parse_hex4();
        if (second < 0xDC00 || second > 0xDFFF)
            fail("lone leading surrogate in hex escape");
        if (out)
            append_utf8(*out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
    }

    // The sign, when negative, is consumed; the number starts at i_.
    void parse_number(Value& out, bool positive) {
        // number_start includes the minus sign, so from_chars parses the signed text.
        std::size_t number_start = positive ? i_ : i_ - 1;
        if (i_ >= n_)
            fail("EOF while parsing a value");
        auto c = static_cast<unsigned char>(s_[i_++]);
        std::uint64_t significand = 0;
        bool fits = true;
        // Digits of the integer part without leading zeros, for telling an
        // overflow from an underflow when the value is out of range.
        long magnitude = 0;
        // A leading zero may not be followed by a digit: "01" fails, while "0" and "0.5" are read.
        if (c == '0') {
            if (i_ < n_ && is_digit(static_cast<unsigned char>(s_[i_])))
                fail_peek("invalid number");
        } else if (c >= '1' && c <= '9') {
            significand = c - '0';
            magnitude = 1;
            while (i_ < n_ && is_digit(static_cast<unsigned char>(s_[i_]))) {
                std::uint64_t digit = static_cast<unsigned char>(s_[i_]) - '0';
                // The check stops the significand from passing 2^64 - 1. Example:
                // 18446744073709551615 still fits, but 18446744073709551616 does not. From then
                // on, digits only raise magnitude, and the number is read as a float.
                if (fits && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    fits = false;
                if (fits)
                    significand = significand * 10 + digit;
                ++magnitude;
                ++i_;
            }
        } else {
            fail("invalid number");
        }

        bool is_float = !fits;
        bool nonzero = significand != 0 || !fits;
        if (i_ < n_ && s_[i_] == '.') {
            is_float = true;
            ++i_;
            std::size_t digits = 0;
            while (i_ < n_ && is_digit(static_cast<unsigned char>(s_[i_]))) {
                // Zeros after the point that come before any non-zero digit lower the magnitude.
                // Example: "0.001" leaves magnitude at -2.
                if (!nonzero) {
                    if (s_[i_] == '0')
                        --magnitude;
                    else
                        nonzero = true;
                }
                ++digits;
                ++i_;
            }
            // "1." fails; the message depends on whether more text follows.
            if (digits == 0) {
                if (i_ < n_)
                    fail_peek("invalid number");
                fail_peek("EOF while parsing a value");
            }
        }
        if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
            is_float = true;
            ++i_;
            bool positive_exponent = true;
            if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) {
                positive_exponent = s_[i_] == '+';
                ++i_;
            }
            if (i_ >= n_)
                fail("EOF while parsing a value");
            if (!is_digit(static_cast<unsigned char>(s_[i_++])))
                fail("invalid number");
            long exponent = s_[i_ - 1] - '0';
            while (i_ < n_ && is_digit(static_cast<unsigned char>(s_[i_]))) {
                // Growth stops at about 1e8, which keeps the long from overflowing while staying
                // far beyond any double's range.
                if (exponent < 100000000)
                    exponent = exponent * 10 + (s_[i_] - '0');
                ++i_;
            }
            // magnitude estimates the decimal exponent. Example: "1e400" gives 401 and fails as
            // out of range, while "1e-400" gives -399 and becomes a zero.
            magnitude += positive_exponent ? exponent : -exponent;
        }

        if (!is_float) {
            if (positive) {
                out.data = significand;
            } else if (significand == 0) {
                // -0 is stored as the double -0.0.
                out.data = -0.0;  // "-0" has no integer form of its own
            } else if (significand <= std::uint64_t{1} << 63) {
                out.data = static_cast<std::int64_t>(0 - significand);
            } else {
                out.data = -static_cast<double>(significand);
            }
            return;
        }

        double value = 0;
        // from_chars must consume exactly the span the scan accepted.
        auto [end, ec] = std::from_chars(s_ + number_start, s_ + i_, value);
        if (ec == std::errc::result_out_of_range) {
            if (nonzero && magnitude > 0)
                fail("number out of range");
            // Out of range with a small magnitude is an underflow, so the result is a zero
            // carrying the number's sign.
            value = positive ? 0.0 : -0.0;
        } else if (ec != std::errc{} || end != s_ + i_) {
            fail("invalid number");
        }
        out.data = value;
    }

    const char* s_;
    std::size_t n_;
    // i_ is the next unread byte. line_ counts from 1. line_start_ is the index of the current
    // line's first byte.
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    int remaining_depth_ = max_depth;
};

// The shortest text that reads back as the same double, laid out with a
// decimal point or as digits and an exponent ("5.0", "0.001", "1e300",
// "1.5e-7").
std::string format_float(double value) {
    // Zero is handled first so that its sign is kept: "0.0" or "-0.0".
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    // Scientific form with no precision gives the shortest digits that round-trip. Example: 1234.5
    // gives "1.2345e+03", so digits is "12345", kk is 4, and the second branch writes "1234.5".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    // The '+' of the exponent is skipped because integer from_chars does not accept it.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    int length = static_cast<int>(digits.size());
    int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
    // Example: 1e15 gives digits "1" and kk 16, so this branch writes "1000000000000000.0". 1e16
    // has kk 17 and goes to the last branch as "1e16".
    if (length <= kk && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

} // namespace

std::string ReadError::text() const {
    // Without a position, the message stands alone.
    if (!position)
        return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

Value::Kind Value::kind() const {
    // The variant's alternative order maps onto Kind. Every index past 6 is taken as Object.
    switch (data.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2: return Kind::UInt;
    case 3: return Kind::Int;
    case 4: return Kind::Float;
    case 5: return Kind::String;
    case 6: return Kind::Array;
    default: return Kind::Object;
    }
}

std::optional<std::string_view> Value::text() const {
    // A view into the source text is preferred over the held string. Values that are not strings
    // give nullopt.
    if (view.data())
        return view;
    if (const std::string* held = string())
        return *held;
    return std::nullopt;
}

const Array* Value::array() const {
    auto* p = std::get_if<std::shared_ptr<Array>>(&data);
    return p ? p->get() : nullptr;
}

const Object* Value::object() const {
    auto* p = std::get_if<std::shared_ptr<Object>>(&data);
    return p ? p->get() : nullptr;
}

Object* Value::object() {
    auto* p = std::get_if<std::shared_ptr<Object>>(&data);
    return p ? p->get() : nullptr;
}

nlohmann::json Value::to_nlohmann() const {
    switch (kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return std::get<bool>(data);
    case Kind::UInt: return std::get<std::uint64_t>(data);
    case Kind::Int: return std::get<std::int64_t>(data);
    case Kind::Float: return std::get<double>(data);
    case Kind::String: return std::get<std::string>(data);
    // An array or object that was not built holds a null pointer and converts to an empty
    // container.
    case Kind::Array: {
        nlohmann::json out = nlohmann::json::array();
        if (const Array* elements = array())
            for (const Value& element : *elements)
                out.push_back(element.to_nlohmann());
        return out;
    }
    case Kind::Object: {
        nlohmann::json out = nlohmann::json::object();
        if (const Object* members = object())
            for (const Member& member : *members)
                out[member.key] = member.value.to_nlohmann();
        return out;
    }
    }
    return nullptr;
}

std::string unexpected_description(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return std::get<bool>(value.data) ? "boolean `true`" : "boolean `false`";
    case Value::Kind::UInt: return fmt::format("integer `{}`", std::get<std::uint64_t>(value.data));
    case Value::Kind::Int: return fmt::format("integer `{}`", std::get<std::int64_t>(value.data));
    case Value::Kind::Float: return fmt::format("floating point `{}`", format_float(std::get<double>(value.data)));
    // Uses text(), so a string left as a view is described as well.
    case Value::Kind::String: return "string " + debug_quote(*value.text());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
    }
    return "null";
}

std::string invalid_type(const Value& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected_description(value), expected);
}

std::string invalid_value(const Value& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected_description(value), expected);
}

Position type_fault_position(const Value& value) {
    auto kind = value.kind();
    // Arrays and objects report where they start. Scalars report where they end.
    return kind == Value::Kind::Array || kind == Value::Kind::Object ? value.start : value.end;
}

FacilityError facility_error(const ReadError& error) {
    Position p = error.position.value_or(Position{0, 0});
    return FacilityError{
        .message = error.text(),
        .debug = fmt::format("Error({}, line: {}, column: {})", debug_quote(error.message), p.line, p.column),
        .causes = {},
    };
}

// Only Fault is converted into an error. The returned Value may hold views into `text`.
std::expected<Value, ReadError> parse(std::string_view text, const Shape& shape) {
    try {
        return Parser(text).parse_document(&shape, nullptr);
    } catch (Fault& fault) {
        return std::unexpected(std::move(fault.error));
    }
}

// The elements of a top-level array go to `each` one at a time as they are read. The Value
// returned for that array holds no elements.
std::expected<Value, ReadError> parse_elements(std::string_view text, const Shape& shape, const Each& each) {
    try {
        return Parser(text).parse_document(&shape, &each);
    } catch (Fault& fault) {
        return std::unexpected(std::move(fault.error));
    }
}

} // namespace stashel::support::json
