#pragma once

#include <cstddef>

namespace stashel::support {

// Asks the kernel to back the 2 MiB-aligned part of a large, not yet
// touched buffer with huge pages, so that filling it takes a fault per
// 2 MiB instead of one per 4 KiB page. Does nothing for small buffers or
// where the kernel declines.
void prefer_huge_pages(void* data, std::size_t size);

} // namespace stashel::support
