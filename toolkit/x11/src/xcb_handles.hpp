#pragma once

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace tovik {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A reply, error or event that XCB allocated for us.
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// An event as XCB parsed it: any core or extension event, or an error.
using RawEvent = Reply<xcb_generic_event_t>;

} // namespace tovik
