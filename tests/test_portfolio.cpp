// The thread portfolio through the C interface: which thread calls the
// callbacks, a solve whose threads cannot start, and the proofs of SAT
// workers of several strategies; and the solution-improving strategy of a
// companion on its own.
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
#include "sat/companion.h"
#include "sat/engine.h"
#include "support.h"

using namespace Lorvane;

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

// With -c every thread count has its own mix of SAT workers (the
// core-guided search, the solution-improving one, CaDiCaL configured
// otherwise): whichever proves, the answer is the optimum that one thread
// proves, and its assignment costs what the report says.
// A third of the instances have a few soft clauses far heavier than the
// rest, which the SAT workers harden and share.
std::vector<Clause> withHeavyClauses(std::vector<Clause> clauses) {
    for (size_t i = 0; i < clauses.size(); i += 7)
        if (clauses[i].weight != 0) clauses[i].weight = 1000000;
    return clauses;
}

TEST(PortfolioStrategies, EveryMixProvesTheOptimumOfOneThread) {
    for (unsigned seed : {21u, 22u, 23u}) {
        const std::vector<Clause> clauses =
            seed % 3 == 0 ? withHeavyClauses(randomInstance(70, 330, seed)) : randomInstance(70, 330, seed);
        lorvane* one = solverOf(clauses);
        lorvane_set_complete(one, 1);
        lorvane_set_seed(one, 1);
        ASSERT_EQ(lorvane_solve(one), LORVANE_OPTIMUM) << lorvane_error(one);
        uint64_t high = 1, optimum = 0;
        ASSERT_EQ(lorvane_cost(one, &high, &optimum), 0);
        lorvane_free(one);
        for (unsigned threads : {2u, 4u, 8u, 16u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) + " threads");
            lorvane* s = solverOf(clauses);
            ASSERT_EQ(lorvane_set_threads(s, threads), 0);
            lorvane_set_complete(s, 1);
            lorvane_set_seed(s, seed);
            EXPECT_EQ(lorvane_solve(s), LORVANE_OPTIMUM) << lorvane_error(s);
            uint64_t low = 0;
            EXPECT_EQ(lorvane_cost(s, &high, &low), 0);
            EXPECT_EQ(high, 0u);
            EXPECT_EQ(low, optimum);
            EXPECT_EQ(costOfAssignment(s, clauses), static_cast<int64_t>(low));
            lorvane_free(s);
        }
    }
}

// The solution-improving strategy alone on its thread, as a SAT worker runs
// it: each call sees the stored result, stores what it hands over. Returns
// the last verdict of up to `calls` calls.
uint32_t runAlone(CompanionEngine* handle, WCNF* w, const std::vector<Clause>& clauses, int calls,
                  void (*afterLoad)(Engine&)) {
    std::vector<uint8_t> assignment(w->numVariables + 1, 0);
    Result result = {2, kNoCost, assignment.data()};
    Engine& e = *reinterpret_cast<Engine*>(handle);
    uint32_t verdict = companionGoOn;
    for (int k = 0; k < calls; ++k) {
        CompanionCall call = {0, true, true, false, 0, 0};
        bool loaded = e.loaded;
        verdict = complete_slice(handle, w, &result, &call);
        if (!loaded && e.loaded && afterLoad) afterLoad(e);
        if (verdict == companionOptimum || verdict == companionUnsat || call.idle) return verdict;
        if (verdict != companionModel) continue;
        Cost cost = 0;
        for (const Clause& c : clauses) {
            bool satisfied = false;
            for (int32_t lit : c.literals)
                satisfied = satisfied || (w->variables[std::abs(lit) - 1].value != 0) == (lit > 0);
            if (!satisfied) cost += c.weight == 0 ? kNoCost / 2 : c.weight;
        }
        EXPECT_LT(cost, result.cost) << "a model handed over must beat the stored result";
        for (uint64_t v = 0; v < w->numVariables; ++v) assignment[v] = w->variables[v].value;
        result.cost = cost;
        result.status = cost == 0 ? 0 : 1;
    }
    return verdict;
}

std::string textOf(const std::vector<Clause>& clauses) {
    std::string text;
    for (const Clause& c : clauses) {
        text += c.weight == 0 ? "h" : std::to_string(c.weight);
        for (int32_t lit : c.literals) text += ' ' + std::to_string(lit);
        text += " 0\n";
    }
    return text;
}

// The strategy proves with its own bound, without a core; and when its
// phase is over without a proof (here: as if no resolution fitted), the
// core-guided search takes over and proves instead of idling for good.
TEST(PortfolioStrategies, SolutionImprovingProvesOrHandsOverToTheCores) {
    for (unsigned seed : {31u, 32u, 33u}) {
        const std::vector<Clause> clauses = randomInstance(40, 190, seed);
        lorvane* one = solverOf(clauses);
        lorvane_set_complete(one, 1);
        ASSERT_EQ(lorvane_solve(one), LORVANE_OPTIMUM) << lorvane_error(one);
        uint64_t high = 1, optimum = 0;
        ASSERT_EQ(lorvane_cost(one, &high, &optimum), 0);
        lorvane_free(one);
        for (bool phaseOff : {false, true}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (phaseOff ? ", the phase off" : ""));
            WCNF* w = instanceFromText(textOf(clauses));
            ASSERT_NE(w, nullptr);
            CompanionSettings settings = {};
            settings.solutionImproving = true;
            CompanionEngine* handle = complete_begin(&settings);
            ASSERT_NE(handle, nullptr);
            void (*afterLoad)(Engine&) = nullptr;
            if (phaseOff) afterLoad = [](Engine& e) { e.linearOff = true; };
            EXPECT_EQ(runAlone(handle, w, clauses, 200, afterLoad), companionOptimum);
            Engine& e = *reinterpret_cast<Engine*>(handle);
            EXPECT_EQ(e.lowerBound, static_cast<Weight>(optimum));
            if (phaseOff)
                EXPECT_GT(e.numCores, 0u);
            else
                EXPECT_EQ(e.numCores, 0u);
            complete_end(handle);
            deleteWCNF(w);
        }
    }
}

// Hardenings pass from one engine to another only at a stored cost no
// higher than the one they were made against; taken in, they keep the
// optimum, which the other engine then proves.
TEST(PortfolioStrategies, HardeningsPassOnlyAtTheirStoredCost) {
    const std::vector<Clause> clauses = withHeavyClauses(randomInstance(40, 190, 41));
    WCNF* w = instanceFromText(textOf(clauses));
    ASSERT_NE(w, nullptr);
    CompanionSettings settings = {};
    CompanionEngine* first = complete_begin(&settings);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(runAlone(first, w, clauses, 200, nullptr), companionOptimum);
    Engine& a = *reinterpret_cast<Engine*>(first);
    ASSERT_GT(a.numHardened, 0u) << "no hardening: the test shows nothing";
    Cost optimum = a.upperBound;
    std::vector<uint8_t> best(w->numVariables + 1, 0);
    for (uint64_t v = 0; v < w->numVariables; ++v) best[v] = w->variables[v].value;
    std::vector<Cost> below;
    EXPECT_TRUE(complete_exportHardened(first, &below));
    ASSERT_EQ(below.size(), a.numSoftTerms);
    uint64_t marked = 0;
    for (uint64_t i = 0; i < below.size(); ++i) {
        EXPECT_EQ(below[i] != 0, a.terms[i].hardened) << i;
        if (below[i] != 0) {
            EXPECT_EQ(below[i], optimum);
        }
        marked += below[i] != 0;
    }
    EXPECT_FALSE(complete_exportHardened(first, &below)) << "nothing new the second time";

    // A second engine, loaded by a slice before any result is stored.
    CompanionEngine* second = complete_begin(&settings);
    ASSERT_NE(second, nullptr);
    std::vector<uint8_t> none(w->numVariables + 1, 0);
    EXPECT_EQ(complete_importHardened(second, below, optimum), 0u) << "not loaded yet";
    Result result = {2, kNoCost, none.data()};
    CompanionCall call = {0, true, true, false, 0, 0};
    complete_slice(second, w, &result, &call);
    Engine& b = *reinterpret_cast<Engine*>(second);
    ASSERT_TRUE(b.loaded);
    uint64_t own = b.numHardened;
    EXPECT_EQ(complete_importHardened(second, below, optimum + 1), 0u) << "above the cost they were made against";
    uint64_t taken = complete_importHardened(second, below, optimum);
    EXPECT_GT(taken, 0u);
    EXPECT_LE(taken, marked);
    EXPECT_EQ(b.numHardened, own + taken);
    for (uint64_t i = 0; i < below.size(); ++i)
        if (below[i] != 0) {
            EXPECT_TRUE(b.terms[i].hardened) << i;
        }
    result = {1, optimum, best.data()};
    uint32_t verdict = companionGoOn;
    for (int k = 0; k < 50 && verdict != companionOptimum; ++k) {
        CompanionCall next = {0, true, true, false, 0, 0};
        verdict = complete_slice(second, w, &result, &next);
        EXPECT_NE(verdict, companionModel) << "nothing is cheaper than the optimum";
    }
    EXPECT_EQ(verdict, companionOptimum);
    complete_end(second);
    complete_end(first);
    deleteWCNF(w);
}

}  // namespace
