#pragma once

// Line framing of the socket protocol and its compact JSON writer: every
// message is one compact JSON value followed by one line feed, and no raw
// line break ever appears inside a message.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace stashel::ipc {

// The message of one received line: a final line feed dropped, then white
// space (carriage return included) removed from both ends.
std::string_view line_content(std::string_view line);

// The message as one line to send: the text followed by a line feed.
std::string frame(std::string_view message);

// Appends `text` as a JSON string: quotation mark and backslash escaped,
// \n \r \t \b \f for those controls, \u00xx (lowercase) for the others below
// 0x20, every other character as its UTF-8 bytes. Invalid UTF-8 sequences
// are written as U+FFFD so the line stays valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Appends `value` in compact form; object members come in the value's own
// (ascending key) order. Non-finite numbers are written as null.
void append_json(std::string& out, const nlohmann::json& value);

} // namespace stashel::ipc
