// The companion's turns with the local search and its stops: a stop request
// polled while the instance is loaded into CaDiCaL (in each of its passes),
// a limited run whose flips do not pay for the loading, a limited run's SAT
// side held to its share of the time, a solve in time interrupted from
// another thread, and the reproducibility of runs with a work measure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lorvane.h"
#include "sat/companion.h"
#include "sat/engine.h"
#include "support.h"

using namespace Lorvane;

namespace {

Engine& engineOf(CompanionEngine* handle) { return *reinterpret_cast<Engine*>(handle); }

// Random clauses over `vars` variables: every fourth hard, the others soft.
std::string randomText(uint64_t vars, uint64_t clauses, unsigned seed) {
    std::mt19937 rng(seed);
    std::string text;
    for (uint64_t c = 0; c < clauses; ++c) {
        text += c % 4 == 0 ? "h" : std::to_string(1 + rng() % 9);
        for (int i = 0; i < 3; ++i) text += ' ' + std::string(rng() % 2 ? "-" : "") + std::to_string(1 + rng() % vars);
        text += " 0\n";
    }
    return text;
}

// A stop request that counts its polls made before CaDiCaL's first call and
// answers true from its `stopAt`-th poll on (0: never).
struct CountingStop {
    Engine* engine = nullptr;
    uint64_t beforeFirstCall = 0;
    uint64_t polls = 0;
    uint64_t stopAt = 0;
};

bool countingStop(void* data) {
    CountingStop* stop = static_cast<CountingStop*>(data);
    ++stop->polls;
    if (stop->engine->solveCalls == 0) ++stop->beforeFirstCall;
    return stop->stopAt != 0 && stop->polls >= stop->stopAt;
}

TEST(CompanionTurns, LoadingPollsTheStopRequestAndEndsUnloadedOnIt) {
    // 40000 clauses: the loading polls every 4096 of them, before the first
    // call into CaDiCaL; a stop seen there leaves the SAT side unloaded and off.
    WCNF* w = instanceFromText(randomText(8000, 40000, 1));
    ASSERT_NE(w, nullptr);
    for (uint64_t stopAt : {UINT64_C(0), UINT64_C(3)}) {
        for (bool timeTurns : {false, true}) {
            CountingStop stop;
            stop.stopAt = stopAt;
            CompanionSettings settings = {};
            settings.stopRequested = countingStop;
            settings.stopData = &stop;
            settings.timeTurns = timeTurns;
            CompanionEngine* handle = complete_begin(&settings);
            ASSERT_NE(handle, nullptr);
            stop.engine = &engineOf(handle);
            std::vector<uint8_t> assignment(w->numVariables, 0);
            Result result = {2, kNoCost, assignment.data()};
            CompanionCall call = {0, false, true, false, 0, 0};  // alone: it loads at once
            complete_slice(handle, w, &result, &call);
            Engine& e = engineOf(handle);
            if (stopAt == 0) {
                EXPECT_GE(stop.beforeFirstCall, 40000u / 4096) << timeTurns;
                EXPECT_TRUE(e.loaded);
                EXPECT_GE(e.solveCalls, 1u);
            } else {
                EXPECT_EQ(stop.polls, stopAt) << timeTurns;
                EXPECT_FALSE(e.loaded);
                EXPECT_EQ(e.solveCalls, 0u);
                EXPECT_TRUE(call.idle);
                // Off for good: a later call neither loads nor polls.
                CompanionCall again = {1000, false, true, false, 0, 0};
                EXPECT_EQ(complete_slice(handle, w, &result, &again), companionGoOn);
                EXPECT_TRUE(again.idle);
                EXPECT_EQ(stop.polls, stopAt);
            }
            complete_end(handle);
        }
    }
    deleteWCNF(w);
}

// Every pass of the loading polls: a stop at its first poll comes before
// the SAT solver is built, one at its second before CaDiCaL is given any
// clause (the pass that finds repeated clauses polls too).
TEST(CompanionTurns, LoadingStopsBeforeItsPassesOverTheInstance) {
    WCNF* w = instanceFromText(randomText(8000, 40000, 3));
    ASSERT_NE(w, nullptr);
    for (uint64_t stopAt : {UINT64_C(1), UINT64_C(2)}) {
        CountingStop stop;
        stop.stopAt = stopAt;
        CompanionSettings settings = {};
        settings.stopRequested = countingStop;
        settings.stopData = &stop;
        CompanionEngine* handle = complete_begin(&settings);
        ASSERT_NE(handle, nullptr);
        stop.engine = &engineOf(handle);
        std::vector<uint8_t> assignment(w->numVariables, 0);
        Result result = {2, kNoCost, assignment.data()};
        CompanionCall call = {0, false, true, false, 0, 0};
        complete_slice(handle, w, &result, &call);
        const Engine& e = engineOf(handle);
        EXPECT_EQ(stop.polls, stopAt);
        EXPECT_FALSE(e.loaded);
        EXPECT_EQ(e.solver != nullptr, stopAt == 2);
        EXPECT_TRUE(e.terms.empty()) << stopAt;
        complete_end(handle);
    }
    deleteWCNF(w);
}

TEST(CompanionTurns, LimitedRunLoadsOnlyWhenItsFlipsPayForTheLoading) {
    // With the work measure the SAT side's work in all, the loading's
    // estimate included, stays within twice the flips' worth: a few flips on
    // 40000 clauses never load CaDiCaL, many do.
    WCNF* w = instanceFromText(randomText(8000, 40000, 2));
    ASSERT_NE(w, nullptr);
    for (uint64_t flips : {UINT64_C(20000), UINT64_C(200000000)}) {
        CompanionSettings settings = {};
        CompanionEngine* handle = complete_begin(&settings);
        ASSERT_NE(handle, nullptr);
        std::vector<uint8_t> assignment(w->numVariables, 0);
        Result result = {2, kNoCost, assignment.data()};
        CompanionCall first = {0, false, false, false, 0, 0};
        complete_slice(handle, w, &result, &first);
        EXPECT_FALSE(engineOf(handle).loaded) << "before any flip";
        CompanionCall last = {flips, true, false, false, 0, 0};
        complete_slice(handle, w, &result, &last);
        EXPECT_EQ(engineOf(handle).loaded, flips > 20000) << flips;
        complete_end(handle);
    }
    deleteWCNF(w);
}

// The loading takes every clause of the first call's view, also when a
// later call from the hard phase, whose view holds the hard clauses alone,
// is the one that pays for it: loaded from that view the SAT side had no
// objective (BrazilInstance1: 0 terms of its 257 soft clauses).
TEST(CompanionTurns, LoadingInTheHardPhaseTakesTheSoftClausesToo) {
    std::string text;
    for (int v = 1; v <= 3000; ++v) text += "h " + std::to_string(v) + " " + std::to_string(v + 1) + " 0\n";
    for (int v = 1; v <= 3000; ++v) text += "1 -" + std::to_string(v) + " 0\n";
    WCNF* w = instanceFromText(text);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->numHardClauses, 3000u);
    CompanionSettings settings = {};
    CompanionEngine* handle = complete_begin(&settings);
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> assignment(w->numVariables, 0);
    Result result = {2, kNoCost, assignment.data()};
    CompanionCall first = {0, false, false, false, 0, 0};  // before any flip: the loading waits
    complete_slice(handle, w, &result, &first);
    ASSERT_FALSE(engineOf(handle).loaded);
    const uint64_t all = w->numClauses;
    w->numClauses = w->numHardClauses;  // the hard phase's view
    CompanionCall hard = {200000000, false, false, false, 0, 0};
    complete_slice(handle, w, &result, &hard);
    w->numClauses = all;
    const Engine& e = engineOf(handle);
    ASSERT_TRUE(e.loaded);
    EXPECT_EQ(e.numClauses, all);
    EXPECT_EQ(e.numSoftTerms, 3000u);
    complete_end(handle);
    deleteWCNF(w);
}

// A run limited by tries and flips holds its SAT side's time within a
// share of the local search's: once it has spent more, its turns (the
// loading first) wait, and a final turn ends the SAT side at once; with
// time left the same turn loads and searches.
TEST(CompanionTurns, LimitedRunsSatSideWaitsOnceItsTimeIsSpent) {
    WCNF* w = instanceFromText(randomText(8000, 40000, 5));
    ASSERT_NE(w, nullptr);
    for (bool spent : {true, false}) {
        CompanionSettings settings = {};
        settings.capTime = true;
        CompanionEngine* handle = complete_begin(&settings);
        ASSERT_NE(handle, nullptr);
        Engine& e = engineOf(handle);
        e.satNs = spent ? UINT64_C(1000000000000) : 0;  // 1000 s of it spent, or none
        std::vector<uint8_t> assignment(w->numVariables, 0);
        Result result = {2, kNoCost, assignment.data()};
        CompanionCall call = {200000000, true, false, false, 0, 0};  // flips enough to pay for the loading
        complete_slice(handle, w, &result, &call);
        EXPECT_EQ(e.loaded, !spent);
        if (spent) {
            EXPECT_TRUE(call.idle);
        } else {
            EXPECT_GE(e.solveCalls, 1u);
        }
        complete_end(handle);
    }
    deleteWCNF(w);
}

void collect(void* data, const char* line) { static_cast<std::vector<std::string>*>(data)->push_back(line); }

lorvane* solverOf(const std::string& text) {
    lorvane* s = lorvane_new();
    WCNF* w = instanceFromText(text);
    for (uint64_t c = 0; c < w->numClauses; ++c) {
        std::vector<int32_t> lits;
        for (uint64_t i = 0; i < w->clauses[c].numLiterals; ++i) {
            int32_t v = static_cast<int32_t>(w->clauses[c].literals[i].variable) + 1;
            lits.push_back(w->clauses[c].literals[i].negated ? -v : v);
        }
        if (w->clauses[c].weight == 0)
            lorvane_add_hard(s, lits.data(), lits.size());
        else
            lorvane_add_soft(s, lits.data(), lits.size(), w->clauses[c].weight);
    }
    deleteWCNF(w);
    return s;
}

TEST(CompanionTurns, SolveInTimeInterruptedFromAnotherThreadReturnsWithItsShares) {
    // A deadline: turns in time. The interrupt comes from another thread
    // long before it, while either side may be running; the solve returns
    // with a result and the log gives each side's share of the time.
    lorvane* s = solverOf(randomText(20000, 90000, 3));
    lorvane_set_complete(s, 1);
    lorvane_set_time_limit(s, 600);
    lorvane_set_seed(s, 5);
    std::vector<std::string> lines;
    lorvane_set_log(s, collect, &lines);
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        lorvane_interrupt(s);
    });
    lorvane_status status = lorvane_solve(s);
    returned = true;
    stopper.join();
    EXPECT_TRUE(status == LORVANE_SATISFIABLE || status == LORVANE_UNKNOWN) << status;
    bool shares = false;
    for (const std::string& line : lines) shares |= line.find("time so far: local search") != std::string::npos;
    EXPECT_TRUE(shares);
    lorvane_free(s);
}

TEST(CompanionTurns, FlipLimitedRunsWithASeedAreReproducible) {
    // Flip and try limits without a time limit: the work measure, so the
    // same seed gives the same answer and the same flips.
    std::string text = randomText(300, 1500, 4);
    std::vector<std::string> answers;
    for (int run = 0; run < 2; ++run) {
        lorvane* s = solverOf(text);
        lorvane_set_complete(s, 1);
        lorvane_set_seed(s, 9);
        lorvane_set_max_tries(s, 3);
        lorvane_set_max_flips(s, 300000);
        ASSERT_NE(lorvane_solve(s), LORVANE_ERROR);
        std::string answer = lorvane_cost_text(s);
        for (uint64_t v = 1; v <= lorvane_num_variables(s); ++v)
            answer += lorvane_value(s, static_cast<int32_t>(v)) > 0 ? '1' : '0';
        answers.push_back(answer);
        lorvane_free(s);
    }
    EXPECT_EQ(answers[0], answers[1]);
}

}  // namespace
