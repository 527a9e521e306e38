// The jobs of a parallel pass run once each, and faulting pages in keeps
// what the pages hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "io/parallel.h"

TEST(Parallel, EveryJobRunsOnce) {
    for (unsigned count : {0u, 1u, 3u, kMaxWorkers, 5 * kMaxWorkers + 1}) {
        std::vector<std::atomic<unsigned>> runs(count);
        runJobs(count, [](void* context, unsigned i) {
            (*static_cast<std::vector<std::atomic<unsigned>>*>(context))[i].fetch_add(1);
        }, &runs);
        for (unsigned i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1u) << count << " jobs, job " << i;
    }
}

TEST(Parallel, TouchedPagesKeepTheirContents) {
    // Larger than the least size touched, in two ranges that end mid-page.
    std::vector<uint32_t> words((size_t{40} << 20) / sizeof(uint32_t));
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 2654435761u);
    const PageRange ranges[] = {{words.data() + 1, (size_t{12} << 20) + 5},
                                {words.data() + (size_t{16} << 18), (size_t{20} << 20) - 3}};
    touchPages(ranges, 2);
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] != static_cast<uint32_t>(i * 2654435761u)) FAIL() << "word " << i << " changed";
    EXPECT_GE(workerCount(), 1u);
    EXPECT_LE(workerCount(), kMaxWorkers);
}
