/*
 * Maps system-category Asio errors to errno-based Io errors and keeps other categories as they
 * are.
 */
#include "ipc/io_error.hpp"

#include <asio/error.hpp>

namespace stashel::ipc {

Error io_error(const asio::error_code& ec) {
    if (ec.category() == asio::error::get_system_category())
        return Error::io_errno(ec.value());
    return Error::io(ec);
}

} // namespace stashel::ipc
