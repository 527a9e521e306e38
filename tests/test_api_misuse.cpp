// What an embedding program meets beyond the plain solve: assumptions after
// a failed solve and on variables no clause mentions, the kinds of the
// errors, calls on a busy or null solver, slow callbacks against the stop
// requests, the companion alone, and IPAMIR's values of free variables.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ipamir.h"
#include "lorvane.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LORVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LORVANE_TEST_SANITIZED 1
#endif
#endif

namespace {

struct Solver {
    lorvane* s = lorvane_new();
    Solver() { EXPECT_NE(s, nullptr); }
    ~Solver() { lorvane_free(s); }
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;
};

void addHard(lorvane* s, std::vector<int32_t> clause) {
    ASSERT_EQ(lorvane_add_hard(s, clause.data(), clause.size()), 0) << lorvane_error(s);
}

void addSoft(lorvane* s, std::vector<int32_t> clause, uint64_t weight) {
    ASSERT_EQ(lorvane_add_soft(s, clause.data(), clause.size(), weight), 0) << lorvane_error(s);
}

uint64_t costLow(lorvane* s) {
    uint64_t high = 0, low = 0;
    EXPECT_EQ(lorvane_cost(s, &high, &low), 0);
    EXPECT_EQ(high, 0u);
    return low;
}

// Soft 3-literal clauses over 400 variables: every assignment is feasible,
// and the search stores many better ones in its first flips.
void addManyImprovements(lorvane* s) {
    std::mt19937_64 random(5);
    for (int i = 0; i < 4000; ++i) {
        std::vector<int32_t> clause;
        for (int k = 0; k < 3; ++k) {
            const int32_t variable = static_cast<int32_t>(1 + random() % 400);
            clause.push_back(random() % 2 ? variable : -variable);
        }
        addSoft(s, clause, 1);
    }
}

// Caps the address space at what the process uses now plus `slack` bytes;
// false when it could not. A cap has no meaning under a sanitizer, whose
// shadow memory is reserved up front.
[[maybe_unused]] bool capAddressSpace(uint64_t slack) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    rlimit cap{};
    getrlimit(RLIMIT_AS, &cap);
    cap.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + slack;
    return pages > 0 && setrlimit(RLIMIT_AS, &cap) == 0;
}

[[maybe_unused]] void uncapAddressSpace() {
    rlimit cap{};
    getrlimit(RLIMIT_AS, &cap);
    cap.rlim_cur = cap.rlim_max;
    setrlimit(RLIMIT_AS, &cap);
}

// Runs body in a child process (whose limits the test may change); the
// child's exit code is 0 when body returned true.
[[maybe_unused]] int inChild(const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(body() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// ---- assumptions ----

TEST(ApiAssumptions, AFailedSolveLeavesNoAssumptionBehind) {
#ifdef LORVANE_TEST_SANITIZED
    GTEST_SKIP() << "an address-space cap under a sanitizer";
#else
    // h 1 2 and a unit soft clause on variable 1000000: building that
    // instance takes tens of MB, more than the cap leaves.
    const int code = inChild([]() {
        lorvane* s = lorvane_new();
        const int32_t hard[] = {1, 2};
        const int32_t far[] = {1000000};
        bool ok = s && lorvane_add_hard(s, hard, 2) == 0 && lorvane_add_soft(s, far, 1, 1) == 0 &&
                  lorvane_set_complete(s, 1) == 0 && lorvane_set_seed(s, 1) == 0 && lorvane_assume(s, 1) == 0;
        ok = ok && capAddressSpace(uint64_t{4} << 20);
        const lorvane_status failed = ok ? lorvane_solve(s) : LORVANE_UNKNOWN;
        uncapAddressSpace();
        ok = ok && failed == LORVANE_ERROR && lorvane_error_kind_of(s) == LORVANE_ERROR_MEMORY;
        if (!ok) std::fprintf(stderr, "the capped solve: %d %s\n", failed, s ? lorvane_error(s) : "");
        // With other assumptions, and the memory back: the [1] is gone.
        ok = ok && lorvane_assume(s, -1) == 0;
        const lorvane_status again = ok ? lorvane_solve(s) : LORVANE_UNKNOWN;
        if (ok && again != LORVANE_OPTIMUM) std::fprintf(stderr, "the solve after it: %d\n", again);
        ok = ok && again == LORVANE_OPTIMUM && lorvane_value(s, 1) == 0 && lorvane_value(s, 2) == 1;
        lorvane_free(s);
        return ok;
    });
    EXPECT_EQ(code, 0);
#endif
}

TEST(ApiAssumptions, AVariableOnlyAnAssumptionNamesDoesNotGrowTheInstance) {
#ifdef LORVANE_TEST_SANITIZED
    GTEST_SKIP() << "an address-space cap under a sanitizer";
#else
    // The largest variable: an instance of 2^31 variables would not fit the
    // cap (it did not fit in memory at all before), and a solve of it would
    // take minutes.
    const int code = inChild([]() {
        lorvane* s = lorvane_new();
        const int32_t hard[] = {1, 2};
        bool ok = s && lorvane_add_hard(s, hard, 2) == 0 && lorvane_assume(s, INT32_MAX) == 0 &&
                  capAddressSpace(uint64_t{256} << 20);
        const lorvane_status first = ok ? lorvane_solve(s) : LORVANE_ERROR;
        ok = ok && first == LORVANE_OPTIMUM && lorvane_num_variables(s) == 2 && lorvane_value(s, INT32_MAX) == -1;
        if (!ok) std::fprintf(stderr, "assume(2^31 - 1): %d %s\n", first, s ? lorvane_error(s) : "");
        // Later solves work, with and without assumptions.
        ok = ok && lorvane_solve(s) == LORVANE_OPTIMUM;
        ok = ok && lorvane_assume(s, -1) == 0 && lorvane_solve(s) == LORVANE_OPTIMUM && lorvane_value(s, 2) == 1;
        lorvane_free(s);
        return ok;
    });
    EXPECT_EQ(code, 0);
#endif
}

TEST(ApiAssumptions, BothLiteralsOfAnUnmentionedVariableAreUnsatisfiable) {
    struct Case {
        std::vector<int32_t> assumptions;
        lorvane_status expected;
    };
    // Without the companion and with a few short tries: only the clash
    // itself can give the proof.
    const std::vector<Case> cases = {
        {{5, -5}, LORVANE_UNSATISFIABLE},
        {{-5, 7, 5}, LORVANE_UNSATISFIABLE},
        {{5, 5, -7}, LORVANE_OPTIMUM},
        {{-1, 5, 6}, LORVANE_OPTIMUM},
        {{-1, -2, 5}, LORVANE_UNSATISFIABLE},  // on the instance's own variables
    };
    for (const Case& c : cases) {
        Solver s;
        addHard(s.s, {1, 2});
        ASSERT_EQ(lorvane_set_max_tries(s.s, 2), 0);
        ASSERT_EQ(lorvane_set_max_flips(s.s, 100), 0);
        for (int32_t literal : c.assumptions) ASSERT_EQ(lorvane_assume(s.s, literal), 0);
        const lorvane_status status = lorvane_solve(s.s);
        if (c.expected == LORVANE_UNSATISFIABLE && c.assumptions[0] == -1) {
            // The local search cannot prove this one; it must not claim a model.
            EXPECT_TRUE(status == LORVANE_UNKNOWN || status == LORVANE_UNSATISFIABLE) << status;
        } else {
            EXPECT_EQ(status, c.expected) << c.assumptions[0] << " " << c.assumptions[1];
        }
        EXPECT_EQ(lorvane_value(s.s, 5), -1);
        EXPECT_EQ(lorvane_num_variables(s.s), 2u);
        // The next solve has no assumptions.
        EXPECT_EQ(lorvane_solve(s.s), LORVANE_OPTIMUM);
    }
}

// ---- the kinds of the errors ----

std::string writeTemp(const std::string& bytes) {
    char path[] = "/tmp/lorvane-test-misuse-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    return path;
}

TEST(ApiErrorKinds, EachFailureTellsItsKind) {
    const std::string syntax = writeTemp("h 1 2 0\n3 x 0\n");
    // gzip's magic and method, then bytes that are no deflate stream.
    const std::string corrupt = writeTemp(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff\xff", 14));
    const std::string good = writeTemp("h 1 2 0\n3 -1 0\n");
    struct Case {
        const char* what;
        std::function<int(lorvane*)> call;
        lorvane_error_kind kind;
        int errnoValue;
    };
    const int32_t zero[] = {1, 0};
    const int32_t one[] = {1};
    const std::vector<Case> cases = {
        {"literal 0", [&](lorvane* s) { return lorvane_add_hard(s, zero, 2); }, LORVANE_ERROR_INPUT, 0},
        {"weight 0", [&](lorvane* s) { return lorvane_add_soft(s, one, 1, 0); }, LORVANE_ERROR_INPUT, 0},
        {"weight 2^63", [&](lorvane* s) { return lorvane_add_soft(s, one, 1, uint64_t{1} << 63); },
         LORVANE_ERROR_INPUT, 0},
        {"assumption INT32_MIN", [](lorvane* s) { return lorvane_assume(s, INT32_MIN); }, LORVANE_ERROR_INPUT, 0},
        {"time limit -1", [](lorvane* s) { return lorvane_set_time_limit(s, -1); }, LORVANE_ERROR_INPUT, 0},
        {"syntax error", [&](lorvane* s) { return lorvane_read(s, syntax.c_str(), 0); }, LORVANE_ERROR_INPUT, 0},
        {"missing file", [](lorvane* s) { return lorvane_read(s, "/nonexistent/lorvane.wcnf", 0); },
         LORVANE_ERROR_IO, ENOENT},
        {"corrupt gzip", [&](lorvane* s) { return lorvane_read(s, corrupt.c_str(), 0); }, LORVANE_ERROR_IO, -1},
        {"no path", [](lorvane* s) { return lorvane_read(s, nullptr, 0); }, LORVANE_ERROR_USAGE, 0},
        {"a clause without its literals", [](lorvane* s) { return lorvane_add_hard(s, nullptr, 2); },
         LORVANE_ERROR_USAGE, 0},
    };
    for (const Case& c : cases) {
        Solver s;
        EXPECT_EQ(lorvane_error_kind_of(s.s), LORVANE_ERROR_NONE);
        EXPECT_NE(c.call(s.s), 0) << c.what;
        EXPECT_STRNE(lorvane_error(s.s), "") << c.what;
        EXPECT_EQ(lorvane_error_kind_of(s.s), c.kind) << c.what << ": " << lorvane_error(s.s);
        if (c.errnoValue >= 0)
            EXPECT_EQ(lorvane_error_errno(s.s), c.errnoValue) << c.what;
        else
            EXPECT_NE(lorvane_error_errno(s.s), 0) << c.what;
        // A call that succeeds clears the kind.
        ASSERT_EQ(lorvane_read(s.s, good.c_str(), 0), 0) << lorvane_error(s.s);
        EXPECT_EQ(lorvane_error_kind_of(s.s), LORVANE_ERROR_NONE);
        EXPECT_EQ(lorvane_error_errno(s.s), 0);
    }
    EXPECT_EQ(lorvane_error_kind_of(nullptr), LORVANE_ERROR_USAGE);
    EXPECT_EQ(lorvane_error_errno(nullptr), 0);
    for (const std::string& path : {syntax, corrupt, good}) std::remove(path.c_str());
}

// ---- a busy solver and a null one ----

// Every call that changes the solver, each returning whether it was refused
// (the void ones: whether they changed nothing, seen afterwards).
struct ChangingCall {
    const char* name;
    std::function<bool(lorvane*)> refused;
};

std::vector<ChangingCall> changingCalls() {
    static const int32_t one[] = {1};
    return {
        {"add_hard", [](lorvane* s) { return lorvane_add_hard(s, one, 1) != 0; }},
        {"add_soft", [](lorvane* s) { return lorvane_add_soft(s, one, 1, 1) != 0; }},
        {"read", [](lorvane* s) { return lorvane_read(s, "/dev/null", 0) != 0; }},
        {"assume", [](lorvane* s) { return lorvane_assume(s, 1) != 0; }},
        {"set_seed", [](lorvane* s) { return lorvane_set_seed(s, 1) != 0; }},
        {"set_time_limit", [](lorvane* s) { return lorvane_set_time_limit(s, 1) != 0; }},
        {"set_max_tries", [](lorvane* s) { return lorvane_set_max_tries(s, 1) != 0; }},
        {"set_max_flips", [](lorvane* s) { return lorvane_set_max_flips(s, 1) != 0; }},
        {"set_max_flips_factor", [](lorvane* s) { return lorvane_set_max_flips_factor(s, 1) != 0; }},
        {"set_complete", [](lorvane* s) { return lorvane_set_complete(s, 1) != 0; }},
        {"set_local_search", [](lorvane* s) { return lorvane_set_local_search(s, 1) != 0; }},
        {"set_threads", [](lorvane* s) { return lorvane_set_threads(s, 1) != 0; }},
        {"solve", [](lorvane* s) { return lorvane_solve(s) == LORVANE_ERROR; }},
    };
}

TEST(ApiMisuse, EveryFunctionAcceptsANullSolver) {
    for (const ChangingCall& call : changingCalls()) EXPECT_TRUE(call.refused(nullptr)) << call.name;
    uint64_t high = 7, low = 7;
    lorvane_statistics statistics{};
    EXPECT_STREQ(lorvane_error(nullptr), "no solver");
    EXPECT_EQ(lorvane_num_variables(nullptr), 0u);
    EXPECT_NE(lorvane_cost(nullptr, &high, &low), 0);
    EXPECT_STREQ(lorvane_cost_text(nullptr), "");
    EXPECT_NE(lorvane_lower_bound(nullptr, &high, &low), 0);
    EXPECT_EQ(high, 7u);
    EXPECT_EQ(lorvane_value(nullptr, 1), -1);
    EXPECT_EQ(lorvane_assignment(nullptr), nullptr);
    EXPECT_NE(lorvane_get_statistics(nullptr, &statistics), 0);
    lorvane_set_improve(nullptr, nullptr, nullptr);
    lorvane_set_terminate(nullptr, nullptr, nullptr);
    lorvane_set_log(nullptr, nullptr, nullptr);
    lorvane_interrupt(nullptr);
    lorvane_free(nullptr);
    Solver s;
    EXPECT_NE(lorvane_get_statistics(s.s, nullptr), 0);
}

// Inside a callback of its own solve: every changing call is refused, the
// busy state is told, and the outer solve ends as it would have.
struct Inside {
    lorvane* s = nullptr;
    int calls = 0;
    std::vector<std::string> accepted;  // the calls that were not refused
    bool toldBusy = false;
};

void callEverything(Inside* in) {
    if (in->calls++ != 0) return;
    for (const ChangingCall& call : changingCalls())
        if (!call.refused(in->s)) in->accepted.push_back(call.name);
    in->toldBusy = lorvane_error_kind_of(in->s) == LORVANE_ERROR_USAGE && std::strstr(lorvane_error(in->s), "busy");
    // Ignored: the callbacks stay, and the solve goes on with its solver.
    lorvane_set_improve(in->s, nullptr, nullptr);
    lorvane_set_terminate(in->s, nullptr, nullptr);
    lorvane_free(in->s);
}

TEST(ApiMisuse, CallsFromInsideTheSolversOwnCallbackAreRefused) {
    for (bool fromImprove : {true, false}) {
        Solver s;
        addManyImprovements(s.s);
        Inside inside;
        inside.s = s.s;
        if (fromImprove)
            lorvane_set_improve(s.s, [](void* d, uint64_t, uint64_t) { callEverything(static_cast<Inside*>(d)); },
                                &inside);
        else
            lorvane_set_terminate(s.s, [](void* d) { callEverything(static_cast<Inside*>(d)); return 0; }, &inside);
        ASSERT_EQ(lorvane_set_seed(s.s, 2), 0);
        ASSERT_EQ(lorvane_set_max_tries(s.s, 1), 0);
        ASSERT_EQ(lorvane_set_max_flips(s.s, 5000), 0);
        const lorvane_status status = lorvane_solve(s.s);
        EXPECT_EQ(status, LORVANE_SATISFIABLE) << lorvane_error(s.s);
        EXPECT_GT(inside.calls, 1) << "the callback was removed from inside";
        EXPECT_TRUE(inside.accepted.empty()) << inside.accepted.front();
        EXPECT_TRUE(inside.toldBusy);
        EXPECT_EQ(lorvane_num_variables(s.s), 400u);  // nothing was added
        // The same solve again, with no callback: the same cost.
        const uint64_t cost = costLow(s.s);
        lorvane_set_improve(s.s, nullptr, nullptr);
        lorvane_set_terminate(s.s, nullptr, nullptr);
        ASSERT_EQ(lorvane_solve(s.s), LORVANE_SATISFIABLE);
        EXPECT_EQ(costLow(s.s), cost);
        EXPECT_EQ(lorvane_error_kind_of(s.s), LORVANE_ERROR_NONE);
    }
}

// From another thread while a solve runs: refused, and the solve unharmed.
TEST(ApiMisuse, CallsFromAnotherThreadWhileItSolvesAreRefused) {
    for (unsigned threads : {1u, 2u}) {
        Solver s;
        addManyImprovements(s.s);
        struct Gate {
            std::atomic<bool> running{false};
            std::atomic<bool> release{false};
            std::atomic<bool> improved{false};
        } gate;
        // The terminate callback holds the solve until the other thread is
        // done and a first model is stored (the set-up polls too: a stop
        // there would end the solve without one).
        lorvane_set_terminate(
            s.s,
            [](void* d) {
                Gate* g = static_cast<Gate*>(d);
                g->running.store(true);
                return g->release.load() && g->improved.load() ? 1 : 0;
            },
            &gate);
        lorvane_set_improve(
            s.s, [](void* d, uint64_t, uint64_t) { static_cast<Gate*>(d)->improved.store(true); }, &gate);
        ASSERT_EQ(lorvane_set_threads(s.s, threads), 0);
        lorvane_status status = LORVANE_ERROR;
        std::thread solving([&]() { status = lorvane_solve(s.s); });
        while (!gate.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<std::string> accepted;
        for (const ChangingCall& call : changingCalls())
            if (!call.refused(s.s)) accepted.push_back(call.name);
        EXPECT_EQ(lorvane_error_kind_of(s.s), LORVANE_ERROR_USAGE);
        lorvane_free(s.s);  // ignored
        gate.release.store(true);
        solving.join();
        EXPECT_TRUE(accepted.empty()) << accepted.front();
        EXPECT_EQ(status, LORVANE_SATISFIABLE) << lorvane_error(s.s);
        EXPECT_EQ(lorvane_num_variables(s.s), 400u);
        lorvane_set_terminate(s.s, nullptr, nullptr);
        // Idle again: calls are taken.
        EXPECT_EQ(lorvane_set_max_tries(s.s, 1), 0);
        EXPECT_EQ(lorvane_error_kind_of(s.s), LORVANE_ERROR_NONE);
    }
}

// ---- slow callbacks against the stop requests ----

// An improve callback that takes its time: every call counts, and the stop
// request it meets (an interrupt it makes, the terminate callback's answer
// after it, the deadline it outlasts) must end the solve at the next flip.
struct Slow {
    lorvane* s = nullptr;
    int calls = 0;
    int interruptAt = 0;  // 0: never
    int sleepMs = 0;
};

TEST(ApiSlowCallback, AStopRequestMetInTheImproveCallbackEndsTheSolveAtOnce) {
    enum Stop { interrupt, terminate, deadline };
    for (Stop stop : {interrupt, terminate, deadline}) {
        for (int complete = 0; complete < 2; ++complete) {
            Solver s;
            addManyImprovements(s.s);
            Slow slow;
            slow.s = s.s;
            slow.interruptAt = stop == interrupt ? 3 : 0;
            slow.sleepMs = stop == deadline ? 300 : 5;
            lorvane_set_improve(
                s.s,
                [](void* d, uint64_t, uint64_t) {
                    Slow* w = static_cast<Slow*>(d);
                    if (++w->calls == w->interruptAt) lorvane_interrupt(w->s);
                    std::this_thread::sleep_for(std::chrono::milliseconds(w->sleepMs));
                },
                &slow);
            if (stop == terminate)
                lorvane_set_terminate(s.s, [](void* d) { return static_cast<Slow*>(d)->calls >= 3 ? 1 : 0; }, &slow);
            ASSERT_EQ(lorvane_set_time_limit(s.s, stop == deadline ? 0.2 : 0), 0);
            ASSERT_EQ(lorvane_set_complete(s.s, complete), 0);
            ASSERT_EQ(lorvane_set_seed(s.s, 4), 0);
            EXPECT_EQ(lorvane_solve(s.s), LORVANE_SATISFIABLE) << lorvane_error(s.s);
            // At most one call more: the search ends by storing what its
            // last flip (the one that polled) may have improved.
            const int expected = stop == deadline ? 1 : 3;
            EXPECT_GE(slow.calls, expected);
            EXPECT_LE(slow.calls, expected + 1) << "stop " << stop << " complete " << complete;
        }
    }
}

// ---- the companion alone, and IPAMIR's free variables ----

TEST(ApiLocalSearchOff, TheCompanionRunsAloneAndWithoutItTheSettingIsIgnored) {
    for (int complete = 0; complete < 2; ++complete) {
        Solver s;
        addHard(s.s, {1, 2});
        addHard(s.s, {-1, -2});
        addSoft(s.s, {1}, 5);
        addSoft(s.s, {2}, 3);
        addSoft(s.s, {-2, 3}, 2);
        ASSERT_EQ(lorvane_set_local_search(s.s, 0), 0);
        ASSERT_EQ(lorvane_set_complete(s.s, complete), 0);
        ASSERT_EQ(lorvane_set_max_tries(s.s, 3), 0);
        const lorvane_status status = lorvane_solve(s.s);
        lorvane_statistics statistics{};
        ASSERT_EQ(lorvane_get_statistics(s.s, &statistics), 0);
        if (complete) {
            ASSERT_EQ(status, LORVANE_OPTIMUM) << lorvane_error(s.s);
            EXPECT_EQ(statistics.flips + statistics.hard_flips, 0u);
            EXPECT_GT(statistics.sat_calls, 0u);
        } else {
            // Neither engine would make no sense: the local search runs.
            ASSERT_TRUE(status == LORVANE_SATISFIABLE || status == LORVANE_OPTIMUM) << status;
            EXPECT_GT(statistics.tries, 0u);
        }
        EXPECT_EQ(costLow(s.s), 3u);  // x1 true, x2 false
        // Back on: the local search runs beside the companion again.
        ASSERT_EQ(lorvane_set_local_search(s.s, 1), 0);
        ASSERT_EQ(lorvane_solve(s.s), complete ? LORVANE_OPTIMUM : LORVANE_SATISFIABLE);
        ASSERT_EQ(lorvane_get_statistics(s.s, &statistics), 0);
        EXPECT_GT(statistics.tries, 0u);
    }
}

TEST(IpamirValues, EveryVariableUpToTheLargestMentionedHasAValue) {
    void* s = ipamir_init();
    ASSERT_NE(s, nullptr);
    for (int32_t literal : {1, 3, 0}) ipamir_add_hard(s, literal);
    ipamir_add_soft_lit(s, 3, 2);
    ipamir_add_soft_lit(s, 6, 0);  // mentioned, costs nothing: no clause of the solver's
    ASSERT_EQ(ipamir_solve(s), 30);
    EXPECT_EQ(ipamir_val_obj(s), 0u);
    EXPECT_EQ(ipamir_val_lit(s, 1), 1);
    EXPECT_EQ(ipamir_val_lit(s, 3), -3);
    for (int32_t free : {2, 4, 5, 6}) {
        const int32_t value = ipamir_val_lit(s, free);
        EXPECT_TRUE(value == free || value == -free) << free << ": " << value;
        EXPECT_EQ(ipamir_val_lit(s, -free), value) << free;
    }
    EXPECT_EQ(ipamir_val_lit(s, 7), 0);
    // An assumption beyond them: it holds, and the variables below it have values.
    ipamir_assume(s, -9);
    ASSERT_EQ(ipamir_solve(s), 30);
    EXPECT_EQ(ipamir_val_lit(s, 9), -9);
    EXPECT_NE(ipamir_val_lit(s, 8), 0);
    EXPECT_EQ(ipamir_val_lit(s, 10), 0);
    // The next solve has no assumption: 9 is above everything again.
    ASSERT_EQ(ipamir_solve(s), 30);
    EXPECT_EQ(ipamir_val_lit(s, 9), 0);
    EXPECT_NE(ipamir_val_lit(s, 6), 0);
    ipamir_release(s);
}

}  // namespace
