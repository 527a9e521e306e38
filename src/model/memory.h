// The memory of large arrays: the rounding of the memory plans and the
// placement on huge pages. Uses the standard library and Linux's madvise only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Lorvane {

// Every region of a memory plan is a multiple of 8 bytes, so that the next
// one starts 8-byte aligned.
uint64_t roundUpTo8(uint64_t bytes);

// Arrays that a search reads or writes at random (the records, the literal
// and occurrence stores, the working block) want 2 MiB pages: with 4 KiB
// pages nearly every such access of a large instance also misses the TLB,
// and only whole aligned huge pages inside an array can be had.
// adviseHugePages asks for them over the aligned part of [start, start +
// bytes), and with collapse also merges pages already touched (Linux 6.1
// on; a refusal changes nothing).
void adviseHugePages(void* start, size_t bytes, bool collapse = false);
// malloc, except that an array of 256 KiB or more starts on a 2 MiB boundary
// and is rounded up to whole huge pages, asked for before any is touched.
// free() releases it; null when memory ran out.
void* allocateLarge(size_t bytes);

}  // namespace Lorvane
