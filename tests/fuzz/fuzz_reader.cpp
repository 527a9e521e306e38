// libFuzzer entry of the reader's fuzz target; see tools/fuzz.sh.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reader_target.h"

// A variable number such as 2^40 is a legitimate request for memory: the
// allocator must answer it with null, so that the reader takes its
// out-of-memory path. Refusing every single request above 32 MiB also keeps
// the inputs that ask for less, but still a lot (a few million variables),
// far below the fuzzer's -rss_limit_mb and -malloc_limit_mb: no input can
// make the run itself run out of memory. Options given in ASAN_OPTIONS win.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=32";
}

// The reader's parallel passes start a thread per CPU (up to 8) every time,
// and under ASan a thread's start clears the shadow of its whole stack: with
// stacks of 8 MiB that would take most of each input's time. Stacks of 512
// KiB, and two CPUs of those allowed (a pair for each worker process, by its
// id), still run pieces side by side. The process that only hands out jobs
// (-fork, -jobs) keeps every CPU, since its workers inherit its set.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-fork=", 6) == 0 || std::strncmp((*argv)[i], "-jobs=", 6) == 0) return 0;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, size_t{512} << 10);
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= 2) return 0;
    int cpus[CPU_SETSIZE];
    int n = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus[n++] = c;
    int first = static_cast<int>(getpid() % n);
    cpu_set_t pair;
    CPU_ZERO(&pair);
    CPU_SET(cpus[first], &pair);
    CPU_SET(cpus[(first + 1) % n], &pair);
    sched_setaffinity(0, sizeof pair, &pair);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* fault = fuzzReaderInput(data, size)) {
        std::fprintf(stderr, "fuzz_reader: %s\n", fault);
        std::abort();
    }
    return 0;
}
