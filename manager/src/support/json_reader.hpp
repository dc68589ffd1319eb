#pragma once

// Strict JSON reader shared by the history file and the socket protocol.
//
// It parses one JSON text into a tree that keeps everything record readers
// need to report faults the way users see them: object members in document
// order with duplicates kept, the exact kind of every number, and the
// position where each value, each member key and each object ends.
//
// Positions follow one rule everywhere: `line` counts from 1, and `column`
// is the number of bytes consumed on that line so far (so the position
// "after" a value whose last byte is the 12th byte of line 1 is column 12;
// before anything is consumed it is column 0).

#include <cstdint>
#include <expected>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

namespace stashel::support::json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// A reader fault: the message alone ("EOF while parsing a value") and,
// where it has one, the position. `text()` is the full form users see:
// "EOF while parsing a value at line 1 column 0", or the message alone
// when there is no position.
struct ReadError {
    std::string message;
    std::optional<Position> position;
    std::string text() const;
};

struct Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;  // document order, duplicates kept

struct Value {
    // Numbers keep their kind: a non-negative integer that fits 64 bits is
    // UInt, a negative one that fits is Int, anything else (fraction,
    // exponent, out of 64-bit range) is Float.
    enum class Kind { Null, Bool, UInt, Int, Float, String, Array, Object };

    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                 std::shared_ptr<Array>, std::shared_ptr<Object>> data;
    Position end;    // just after the value's last byte
    Position start;  // just before the value's first byte
    // A string that a Shape with `view` left in the parsed text: it points
    // there (valid as long as the text is) and the string itself is empty.
    std::string_view view;

    Kind kind() const;
    bool is_null() const { return kind() == Kind::Null; }
    const std::string* string() const { return std::get_if<std::string>(&data); }
    std::string* string() { return std::get_if<std::string>(&data); }
    // A string's text, wherever it is kept; none for other kinds.
    std::optional<std::string_view> text() const;
    // Null for other kinds, and for an array or object whose Shape kept
    // none of its contents.
    const Array* array() const;
    const Object* object() const;
    Object* object();

    // The generic value tree: members in key order (duplicates: last one wins).
    nlohmann::json to_nlohmann() const;
};

struct Member {
    std::string key;
    Position key_end;  // just after the key's closing quote
    Value value;
    bool followed = false;  // another member, kept or not, comes after it
};

// How much of a text `parse` builds. Every byte is checked either way, so
// the faults and positions are the same; only what is kept takes memory,
// which bounds what a hostile text can make a record reader hold.
struct Shape {
    struct Field {
        std::string_view key;
        const Shape* shape;
    };
    // The whole value with everything in it.
    bool whole = true;
    // When not whole, scalars are still built in full, an array keeps only
    // its kind and positions, and an object keeps only the members named
    // here (each value built as its field's shape says, whole without one)
    // and of each key only the first two: a record reader stops at the first
    // duplicate.
    std::span<const Field> fields = {};
    // A string without escapes is not copied but left in the text (see
    // Value::view): for large strings that are only read once.
    bool view = false;
};

// The "unexpected" description of a value in "invalid type" messages:
// `string "x"`, `integer `5``, `floating point `5.0``, `boolean `true``,
// `null`, `sequence`, `map`.
std::string unexpected_description(const Value& value);

// "invalid type: {found}, expected {expected}" and
// "invalid value: {found}, expected {expected}".
std::string invalid_type(const Value& value, std::string_view expected);
std::string invalid_value(const Value& value, std::string_view expected);

// Where a reader stands when it finds a value of the wrong type: after a
// scalar it has read, before an array or object it has not entered.
Position type_fault_position(const Value& value);

// The fault as the wrapped cause of Error::Json: its text, and the debug
// form Error("message", line: L, column: C) with 0 and 0 without a position.
FacilityError facility_error(const ReadError& error);

// Parses exactly one JSON value surrounded by optional white space.
// Faults: "EOF while parsing a value", "expected `,` or `}`",
// "trailing characters", "recursion limit exceeded" (nesting deeper than
// 128), "invalid escape", "lone leading surrogate in hex escape",
// "control character (\\u0000-\\u001F) found while parsing a string",
// "invalid unicode code point", ... each with its position.
std::expected<Value, ReadError> parse(std::string_view text, const Shape& shape = {});

// Parses like parse(text, Shape{.whole = false}), except that the elements of
// an array at the root are built as `shape` keeps them and handed to `each`
// one at a time, then dropped; `each` may take from them. Once `each`
// returns false the remaining elements are only checked. The elements are
// handed over before the rest of the text is checked, so what `each` made of
// them counts only when the parse succeeds.
std::expected<Value, ReadError> parse_elements(std::string_view text, const Shape& shape,
                                               const std::function<bool(Value&)>& each);

} // namespace stashel::support::json
