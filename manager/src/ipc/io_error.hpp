#pragma once
// Socket errors of both ends of the exchange as Error::Io.
#include <asio/error_code.hpp>

#include "error.hpp"

namespace stashel::ipc {

// Error::Io of an Asio error; system call failures read like any other
// ("Address already in use (os error 98)"), though Asio files them under its
// own category.
Error io_error(const asio::error_code& ec);

} // namespace stashel::ipc
