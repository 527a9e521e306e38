// libFuzzer entry of the whole solver's fuzz target; see tools/fuzz.sh.
#include <cstdio>
#include <cstdlib>

#include "solver_target.h"

// As the reader's target: a huge request is answered with null, and no
// single one can take the run near its memory limits.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=32";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* fault = fuzzSolverInput(data, size)) {
        std::fprintf(stderr, "fuzz_solver: %s\n", fault);
        std::abort();
    }
    return 0;
}
