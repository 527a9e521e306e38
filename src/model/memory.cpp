// The rounding of memory plans and large arrays on huge pages. Uses the C
// library and Linux's madvise only.
#include "model/memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace Lorvane {

uint64_t roundUpTo8(uint64_t bytes) {
    uint64_t rest = bytes % 8;
    return rest == 0 ? bytes : bytes + 8 - rest;
}

namespace {
constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
}

void adviseHugePages(void* start, size_t bytes, bool collapse) {
    uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t last = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHugePage - 1);
    if (last <= first) return;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    constexpr int kCollapse = 25;  // MADV_COLLAPSE, which glibc's headers may lack
    if (collapse) madvise(reinterpret_cast<void*>(first), last - first, kCollapse);
}

void* allocateLarge(size_t bytes) {
    if (bytes < kHugePage / 8) return std::malloc(bytes ? bytes : 1);
    size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    if (rounded < bytes) return nullptr;
    void* array = std::aligned_alloc(kHugePage, rounded);
    if (array) adviseHugePages(array, rounded);
    return array;
}

}  // namespace Lorvane
