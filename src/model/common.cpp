/*
 * Digit, decimal and rounding helpers, a stopwatch and an allocator for large arrays; the
 * functions keep no state between calls. allocateLarge hands each fresh huge-page block to
 * adviseHugePages, which trims the range to whole 2 MiB pages before calling madvise. Refused
 * advice is ignored, so the block is returned either way.
 */
#include "model/common.h"

#include <sys/mman.h>

#include <cstdlib>

bool addDigit(uint64_t* accumulator, char c) {
    if (c < '0' || c > '9') return true;
    *accumulator = *accumulator * 10 + static_cast<uint64_t>(c - '0');
    return false;
}

bool isNonNewlineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

uint64_t numDigits(uint64_t number) {
    uint64_t digits = 1;
    while (number >= 10) {
        number /= 10;
        ++digits;
    }
    return digits;
}

uint64_t roundUpTo8(uint64_t bytes) {
    uint64_t rest = bytes % 8;
    return rest == 0 ? bytes : bytes + 8 - rest;
}

namespace {
constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
}

void adviseHugePages(void* start, size_t bytes, bool collapse) {
    // The start rounds up and the end down, so no page shared with neighbouring memory is advised:
    // 4 MiB starting at 3 MiB leaves only 4 to 6 MiB.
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
    // Near SIZE_MAX the rounding sum wraps to a small value, which this comparison catches.
    if (rounded < bytes) return nullptr;
    void* array = std::aligned_alloc(kHugePage, rounded);
    if (array) adviseHugePages(array, rounded);
    return array;
}

double secondsSince(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

size_t writeDecimal(unsigned __int128 number, char* out) {
    char digits[40];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(number % 10));
        number /= 10;
    } while (number != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}
