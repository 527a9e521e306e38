// A few threads for the passes of the start that split into independent
// pieces (the reader's), each piece written to memory of its own.
#pragma once

#include <cstddef>

namespace Lorvane {

// The threads worth using for such a pass: the CPUs this process may run on,
// at most kMaxWorkers.
constexpr unsigned kMaxWorkers = 8;
unsigned workerCount();

// Runs job(context, i) for every i below count on up to workerCount()
// threads and returns when all have run; the calling thread runs its share
// too. The workers block every
// signal, so that SIGINT and SIGTERM reach the calling thread's handler. A
// thread that cannot be started leaves its jobs to the calling thread.
// Nothing process-wide is changed: no allocator setting (the host's malloc
// arenas stay as it set them), no signal disposition, and the calling
// thread's mask is restored before the workers run.
void runJobs(unsigned count, void (*job)(void* context, unsigned index), void* context);

// Gives what a finished pass freed back to the system (malloc keeps freed
// blocks for later use), so that it does not stay in the resident set.
void releaseWorkerMemory();

// Faults in the pages of each range on several threads, keeping their
// contents: the kernel zeroes a fresh page when it is first written, which
// for arrays of hundreds of MiB is much of the time their set-up takes, and
// so that work runs side by side. Only for arrays that are written whole
// soon after: a page touched here counts in the resident set from now on.
struct PageRange {
    void* start;
    size_t bytes;
};
void touchPages(const PageRange* ranges, unsigned numRanges);

}  // namespace Lorvane
