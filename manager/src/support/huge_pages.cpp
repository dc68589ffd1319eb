#include "support/huge_pages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace stashel::support {

namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
// Below this a buffer spans too few huge pages to be worth a system call.
constexpr std::size_t worthwhile = std::size_t{4} << 20;

} // namespace

void prefer_huge_pages(void* data, std::size_t size) {
    if (size < worthwhile)
        return;
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    std::uintptr_t last = (begin + size) & ~(huge_page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace stashel::support
