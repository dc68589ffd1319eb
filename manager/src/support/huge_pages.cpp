#include "support/huge_pages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace stashel::support {

namespace {

constexpr std::uintptr_t page = 4096;
constexpr std::size_t huge_page = std::size_t{2} << 20;
// Below this a buffer spans too few huge pages to be worth it.
constexpr std::size_t worthwhile = std::size_t{4} << 20;
// Room for the allocator's own header within the last huge page, so that
// the mapping it makes for the buffer is a whole number of huge pages
// (which the kernel then places on a huge-page boundary).
constexpr std::size_t allocator_overhead = 64;
// MADV_COLLAPSE (Linux 6.1), which the C library headers may not name yet;
// older kernels refuse it and nothing changes.
constexpr int advice_collapse = 25;

} // namespace

std::size_t huge_page_capacity(std::size_t size) {
    if (size < worthwhile)
        return size;
    return (size + allocator_overhead + huge_page - 1) / huge_page * huge_page - allocator_overhead;
}

void prefer_huge_pages(void* data, std::size_t capacity) {
    if (capacity < worthwhile)
        return;
    auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + capacity + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    // The allocator has written its header into the first page already,
    // which keeps that huge page from forming on a fault; collapse it now.
    std::uintptr_t first_end = (begin + huge_page) & ~(huge_page - 1);
    if (first_end <= end)
        ::madvise(reinterpret_cast<void*>(begin), first_end - begin, advice_collapse);
}

} // namespace stashel::support
