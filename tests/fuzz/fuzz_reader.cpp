// libFuzzer entry of the reader's fuzz target; see tools/fuzz.sh.
#include <cstdio>
#include <cstdlib>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* fault = fuzzReaderInput(data, size)) {
        std::fprintf(stderr, "fuzz_reader: %s\n", fault);
        std::abort();
    }
    return 0;
}
