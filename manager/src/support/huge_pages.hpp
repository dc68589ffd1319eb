#pragma once

#include <cstddef>

namespace stashel::support {

// Large buffers filled right after allocation are cheaper in huge pages:
// one fault per 2 MiB instead of one per 4 KiB page. Reserve
// huge_page_capacity(size) bytes, then call prefer_huge_pages on the
// reserved storage before touching it. Small sizes are left as they are.

// A capacity of at least size whose allocation spans whole huge pages.
std::size_t huge_page_capacity(std::size_t size);

// Asks the kernel to back the storage with huge pages where it can.
void prefer_huge_pages(void* data, std::size_t capacity);

} // namespace stashel::support
