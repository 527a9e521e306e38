// The job queue of the reader's threads, the release of their memory and the
// faulting-in of large arrays on several threads. Uses the C++ threads and
// POSIX only; the search uses it too.
#include "io/parallel.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

namespace Lorvane {

namespace {

struct JobQueue {
    void (*job)(void*, unsigned);
    void* context;
    unsigned count;
    std::atomic<unsigned> next;
};

void drain(JobQueue* queue) {
    for (unsigned i; (i = queue->next.fetch_add(1, std::memory_order_relaxed)) < queue->count;)
        queue->job(queue->context, i);
}

}  // namespace

unsigned workerCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (cpus < 1) cpus = 1;
    return static_cast<unsigned>(cpus) < kMaxWorkers ? static_cast<unsigned>(cpus) : kMaxWorkers;
}

void runJobs(unsigned count, void (*job)(void* context, unsigned index), void* context) {
    JobQueue queue{job, context, count, {0}};
    // More threads than CPUs would only take turns.
    unsigned cpus = workerCount();
    unsigned helpers = count < cpus ? count : cpus;
    if (helpers > 0) --helpers;  // the calling thread is one of them
    std::thread threads[kMaxWorkers];
    unsigned started = 0;
    if (helpers > 0) {
        // Threads inherit the mask: blocked in them, restored here at once.
        sigset_t all, saved;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &saved);
        for (; started < helpers; ++started) {
            try {
                threads[started] = std::thread(drain, &queue);
            } catch (const std::system_error&) {
                break;
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    drain(&queue);
    for (unsigned t = 0; t < started; ++t) threads[t].join();
}

void releaseWorkerMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kTouchMinBytes = size_t{16} << 20;

struct TouchJobs {
    const PageRange* ranges;
    unsigned slices;  // per range
};

void touchSlice(void* context, unsigned job) {
    const TouchJobs* jobs = static_cast<const TouchJobs*>(context);
    const PageRange& range = jobs->ranges[job / jobs->slices];
    unsigned slice = job % jobs->slices;
    unsigned char* bytes = static_cast<unsigned char*>(range.start);
    size_t end = range.bytes / jobs->slices * (slice + 1);
    if (slice + 1 == jobs->slices) end = range.bytes;
    // From the first page boundary of the slice on: each page once.
    size_t begin = range.bytes / jobs->slices * slice;
    uintptr_t first = (reinterpret_cast<uintptr_t>(range.start) + begin + kPage - 1) & ~(uintptr_t{kPage} - 1);
    // An atomic OR of nothing: a write, so the first touch of a page is a
    // write fault. A read first would map the shared zero page, and the
    // write after it would then get 4 KiB pages in place of a huge one.
    for (size_t at = first - reinterpret_cast<uintptr_t>(range.start); at < end; at += kPage)
        __atomic_fetch_or(&bytes[at], 0, __ATOMIC_RELAXED);
}

}  // namespace

void touchPages(const PageRange* ranges, unsigned numRanges) {
    size_t total = 0;
    for (unsigned r = 0; r < numRanges; ++r) total += ranges[r].bytes;
    unsigned threads = workerCount();
    if (total < kTouchMinBytes || threads < 2 || numRanges == 0) return;
    TouchJobs jobs{ranges, threads};
    runJobs(numRanges * threads, touchSlice, &jobs);
}

}  // namespace Lorvane
