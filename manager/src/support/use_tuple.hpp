#pragma once
// The completion token of the coroutines' asynchronous calls: the error
// comes back as the first value of a tuple instead of as an exception.
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace stashel::support {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

} // namespace stashel::support
