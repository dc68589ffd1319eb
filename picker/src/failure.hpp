#pragma once

// The errors of the toolkit and of the record reader as the Failure that
// ends a run, with their own messages and causes.

#include "error.hpp"
#include "render_error.hpp"
#include "support/json_reader.hpp"
#include "x11_error.hpp"

namespace stashel::picker {

inline Failure failure(const Error& error) { return Failure::from(error); }
inline Failure failure(const tovik::X11Error& error) { return Failure{error.message(), error.causes()}; }
inline Failure failure(const tovik::RenderError& error) { return Failure{error.message(), error.causes()}; }
inline Failure failure(const support::json::ReadError& error) { return Failure{error.text(), {}}; }

} // namespace stashel::picker
