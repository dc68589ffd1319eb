#pragma once

// Whole reads and writes on file descriptors that the caller owns.

#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"

namespace stashel::support {

// Writes every byte, going on after short writes and interruptions; false at
// the first write that fails or takes nothing (errno tells why).
bool write_all(int fd, std::string_view bytes);

// Reads to the end of the stream as one text: Error::Io with the system's
// error, or with invalid_utf8_error() when the bytes are not UTF-8.
std::expected<std::string, Error> read_text(int fd);

} // namespace stashel::support
