// The thread portfolio through the C interface: which thread calls the
// callbacks, and a solve whose threads cannot start.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "lorvane.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LORVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LORVANE_TEST_SANITIZED 1
#endif
#endif

namespace {

struct Clause {
    std::vector<int32_t> literals;
    uint64_t weight;  // 0: hard
};

// Random 3-literal clauses over `variables`, a third of them hard, the rest
// weighted 1 to 9: satisfiable at this density, and long enough to search
// that the workers poll many times.
std::vector<Clause> randomInstance(uint32_t variables, uint32_t clauses, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Clause> out;
    for (uint32_t c = 0; c < clauses; ++c) {
        Clause clause;
        for (int i = 0; i < 3; ++i) {
            auto v = static_cast<int32_t>(rng() % variables + 1);
            clause.literals.push_back(rng() % 2 ? v : -v);
        }
        clause.weight = c % 3 == 0 ? 0 : rng() % 9 + 1;
        out.push_back(clause);
    }
    return out;
}

lorvane* solverOf(const std::vector<Clause>& clauses) {
    lorvane* s = lorvane_new();
    for (const Clause& c : clauses) {
        if (c.weight == 0)
            lorvane_add_hard(s, c.literals.data(), c.literals.size());
        else
            lorvane_add_soft(s, c.literals.data(), c.literals.size(), c.weight);
    }
    return s;
}

// The cost of the solver's assignment, or -1 when a hard clause fails.
int64_t costOfAssignment(lorvane* s, const std::vector<Clause>& clauses) {
    int64_t cost = 0;
    for (const Clause& c : clauses) {
        bool satisfied = false;
        for (int32_t lit : c.literals)
            satisfied = satisfied || (lorvane_value(s, static_cast<uint64_t>(lit < 0 ? -lit : lit)) == 1) == (lit > 0);
        if (satisfied) continue;
        if (c.weight == 0) return -1;
        cost += static_cast<int64_t>(c.weight);
    }
    return cost;
}

// Deliberately plain counters: with calls from one thread only they need
// no atomics, and ThreadSanitizer reports a race otherwise.
struct TerminateWatch {
    std::thread::id caller;
    long calls = 0;
    long fromElsewhere = 0;
    long stopAfter = 0;
};

int watchTerminate(void* data) {
    auto* watch = static_cast<TerminateWatch*>(data);
    if (std::this_thread::get_id() != watch->caller) ++watch->fromElsewhere;
    return ++watch->calls >= watch->stopAfter;
}

// Whether two improve calls ever overlapped, and their costs in order.
struct ImproveWatch {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<uint64_t> costs;
};

void watchImprove(void* data, uint64_t high, uint64_t low) {
    auto* watch = static_cast<ImproveWatch*>(data);
    if (watch->inside.fetch_add(1) != 0) watch->overlapped = true;
    if (high == 0) watch->costs.push_back(low);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    watch->inside.fetch_sub(1);
}

TEST(PortfolioCallbacks, TerminateOnlyFromTheSolvingThreadAndImproveOneAtATime) {
    const std::vector<Clause> clauses = randomInstance(300, 1800, 7);
    for (bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "with the companion" : "local search only");
        lorvane* s = solverOf(clauses);
        ASSERT_EQ(lorvane_set_threads(s, 4), 0);
        lorvane_set_seed(s, 3);
        lorvane_set_complete(s, complete ? 1 : 0);
        TerminateWatch terminate;
        terminate.caller = std::this_thread::get_id();
        terminate.stopAfter = 60;
        ImproveWatch improve;
        lorvane_set_terminate(s, watchTerminate, &terminate);
        lorvane_set_improve(s, watchImprove, &improve);
        lorvane_status status = lorvane_solve(s);
        EXPECT_NE(status, LORVANE_ERROR) << lorvane_error(s);
        EXPECT_GT(terminate.calls, 0);
        EXPECT_EQ(terminate.fromElsewhere, 0) << "of " << terminate.calls << " calls";
        EXPECT_FALSE(improve.overlapped.load());
        for (size_t i = 1; i < improve.costs.size(); ++i) EXPECT_LT(improve.costs[i], improve.costs[i - 1]);
        lorvane_free(s);
    }
}

// In a forked child whose address space has no room for a thread's stack:
// every thread start fails, and the solve must still answer, from the
// calling thread. Returns what the child found (0: all well).
int solveWithoutThreads(unsigned threads, bool complete) {
    const std::vector<Clause> clauses = randomInstance(12, 40, 11);
    pid_t child = fork();
    if (child < 0) return 100;
    if (child == 0) {
        lorvane* s = solverOf(clauses);
        lorvane_set_threads(s, threads);
        lorvane_set_seed(s, 5);
        lorvane_set_complete(s, complete ? 1 : 0);
        lorvane_set_max_tries(s, 50);
        // Stacks of 1 GiB against 256 MiB of room: the search's own memory
        // fits, not one stack.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size_t{1} << 30);
        if (pthread_setattr_default_np(&attr) != 0) _exit(101);
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) _exit(102);
        std::fclose(statm);
        rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
        rlimit limit = {room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(103);
        lorvane_status status = lorvane_solve(s);
        if (status == LORVANE_ERROR) {
            std::fprintf(stderr, "error: \"%s\"\n", lorvane_error(s));
            _exit(1);
        }
        if (status != LORVANE_OPTIMUM && status != LORVANE_SATISFIABLE) _exit(2);
        uint64_t high = 1, low = 0;
        if (lorvane_cost(s, &high, &low) != 0 || high != 0) _exit(3);
        if (costOfAssignment(s, clauses) != static_cast<int64_t>(low)) _exit(4);
        _exit(0);
    }
    int wstatus = 0;
    if (waitpid(child, &wstatus, 0) != child) return 104;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 200 + WTERMSIG(wstatus);
}

TEST(PortfolioThreads, NoThreadCanStartAndTheCallingThreadSearches) {
#ifdef LORVANE_TEST_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    // First that a thread of such a stack really cannot start there.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size_t{1} << 30);
        pthread_setattr_default_np(&attr);
        rlimit limit = {rlim_t{512} << 20, rlim_t{512} << 20};
        setrlimit(RLIMIT_AS, &limit);
        try {
            std::thread([] {}).join();
        } catch (const std::system_error&) {
            _exit(0);
        }
        _exit(1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "threads still start: the test shows nothing";

    struct Case {
        unsigned threads;
        bool complete;
    };
    for (Case c : {Case{2, false}, Case{4, false}, Case{2, true}, Case{4, true}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads" + (c.complete ? ", with the companion" : ""));
        EXPECT_EQ(solveWithoutThreads(c.threads, c.complete), 0);
    }
}

}  // namespace
