#pragma once
#include <exception>
#include <string>

namespace stashel::support {

// What an exception says about itself: what() of a std::exception, else
// "unknown exception".
std::string exception_text(std::exception_ptr failure);

} // namespace stashel::support
