/*
 * Rethrows the stored exception only to read its message, with a fixed text for anything not
 * derived from std::exception.
 */
#include "support/exception_text.hpp"

namespace stashel::support {

std::string exception_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace stashel::support
