// The jobs of a parallel pass run once each, faulting pages in keeps what
// the pages hold, and neither they nor a read in pieces change the host's
// allocator settings or signal state.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "io/parallel.h"
#include "io/reader.h"

using namespace Lorvane;

// Every mallopt of this process comes here first, the library's included
// (an executable's definition comes before the C library's), and is counted.
namespace {
std::atomic<unsigned> malloptCalls{0};
}
extern "C" int mallopt(int param, int value) {
    malloptCalls.fetch_add(1);
    auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "mallopt"));
    return real ? real(param, value) : 0;
}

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

// Allocator settings and signal dispositions belong to the host: a read in
// pieces and a touch of 40 MiB, both on helper threads, leave the mask and
// the SIGPIPE/SIGXFSZ actions as they were and never call mallopt.
TEST(Parallel, HelperThreadsLeaveTheProcessStateAlone) {
    if (workerCount() < 2) GTEST_SKIP() << "one CPU: no helper threads";
    struct sigaction pipeBefore, sizeBefore, pipeAfter, sizeAfter;
    sigaction(SIGPIPE, nullptr, &pipeBefore);
    sigaction(SIGXFSZ, nullptr, &sizeBefore);
    sigset_t maskBefore, maskAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
    unsigned callsBefore = malloptCalls.load();

    FILE* text = std::tmpfile();
    ASSERT_NE(text, nullptr);
    for (int i = 1; i <= 20000; ++i) std::fprintf(text, "%d %d -%d %d 0\n", i % 7 + 1, i, i + 1, i + 2);
    std::rewind(text);
    ReadPlan plan = defaultReadPlan();
    plan.pieces = 4;
    plan.fillMinLiterals = 0;
    uint64_t errorLine = 0;
    bool inPieces = false;
    WCNF* w = wcnfFromMaxSAT22Planned(text, &errorLine, plan, &inPieces);
    std::fclose(text);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(inPieces);
    deleteWCNF(w);
    std::vector<unsigned char> bytes(size_t{40} << 20);
    const PageRange range{bytes.data(), bytes.size()};
    touchPages(&range, 1);

    EXPECT_EQ(malloptCalls.load(), callsBefore);
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
    for (int signal = 1; signal < SIGRTMIN; ++signal)
        EXPECT_EQ(sigismember(&maskAfter, signal), sigismember(&maskBefore, signal)) << "signal " << signal;
    sigaction(SIGPIPE, nullptr, &pipeAfter);
    sigaction(SIGXFSZ, nullptr, &sizeAfter);
    EXPECT_EQ(pipeAfter.sa_handler, pipeBefore.sa_handler);
    EXPECT_EQ(sizeAfter.sa_handler, sizeBefore.sa_handler);
}
