// The SAT-based companion search, with its internal routines: totalizers,
// 128-bit bounds, proofs through the driver, and a failing SAT side.
#include "../src/sat/cores.cpp"
#include "../src/sat/harden.cpp"
#include "../src/sat/improve.cpp"
#include "../src/sat/load.cpp"
#include "../src/sat/objective.cpp"
#include "../src/sat/progress.cpp"
#include "../src/sat/round.cpp"
#include "../src/sat/solve.cpp"
#include "../src/sat/totalizer.cpp"
#include "../src/sat/turns.cpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "io/writer.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace Lorvane;

// For FailuresAtEveryAllocation: the allocation, counted from when it is
// set, that fails as if memory had run out (0: none). Every operator new of
// this program comes here, CaDiCaL's among them.
static uint64_t allocationsToFailure = 0;

// Every plain form goes to malloc and free (a sanitizer's own forms would
// not pair with these). Out of line: inlined, g++ would take free() to be
// called on what new gave.
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (allocationsToFailure != 0 && --allocationsToFailure == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) { return operator new(size); }
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t& n) noexcept {
    return operator new(size, n);
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// The engine of the test at hand: the companion keeps no state of its own.
CompanionEngine* handle = nullptr;
Engine& engineNow() { return *engineOf(handle); }
bool begin() {
    CompanionSettings quiet = {};
    handle = complete_begin(&quiet);
    return handle != nullptr;
}
void end() {
    complete_end(handle);
    handle = nullptr;
}

// A fresh engine with an empty solver, for the totalizer tests.
void freshSolver() {
    begin();
    Engine& e = engineNow();
    e.counter = new ConflictCounter();
    e.solver = new CaDiCaL::Solver();
    e.solver->connect_learner(e.counter);
    e.maxVar = 0;
}

int popcount(unsigned bits) { return __builtin_popcount(bits); }

// With the inputs fixed, -o_k must be satisfiable exactly when fewer than k
// inputs are true: otherwise the outputs either fail to count (a core too
// weak) or over-count (a lower bound above the optimum).
void expectCounts(Engine& e, Totalizer& t, const std::vector<int>& inputs, uint64_t upTo) {
    for (unsigned bits = 0; bits < (1u << inputs.size()); ++bits) {
        for (uint64_t k = 1; k <= upTo; ++k) {
            int out = totalizerOutput(e, t, k);
            ASSERT_NE(out, 0);
            for (size_t i = 0; i < inputs.size(); ++i) e.solver->assume(bits >> i & 1 ? inputs[i] : -inputs[i]);
            e.solver->assume(-out);
            int answer = e.solver->solve();
            EXPECT_EQ(answer, static_cast<uint64_t>(popcount(bits)) < k ? 10 : 20)
                << inputs.size() << " inputs " << bits << " k " << k;
        }
    }
}

TEST(Totalizer, CountsWhenBuiltAtOnceAndWhenExtended) {
    for (size_t n = 1; n <= 7; ++n) {
        for (int stepwise = 0; stepwise < 2; ++stepwise) {
            freshSolver();
            Engine& engine = engineNow();
            std::vector<int> inputs;
            for (size_t i = 0; i < n; ++i) inputs.push_back(newVar(engine));
            Totalizer t{};
            t.root = buildTree(t, inputs, 0, inputs.size());
            if (stepwise) {
                // Bound by bound, as cores widen it: the clauses of every
                // earlier bound stay, the new ones complete them.
                for (uint64_t k = 1; k <= n; ++k) expectCounts(engine, t, inputs, k);
            } else {
                totalizerOutput(engine, t, n);
                expectCounts(engine, t, inputs, n);
            }
            EXPECT_EQ(totalizerOutput(engine, t, n + 1), 0);
            end();
        }
    }
}

// The adder network and its comparator: with the inputs fixed, the bound's
// assumptions are satisfiable exactly when the true inputs weigh less than
// the bound, for every bound around the reachable sums (weights past 2^63
// included); its size is the count of its clauses.
void countingAddClause(void* data, int a, int b, int c, int d) {
    Engine& e = *static_cast<Engine*>(data);
    ++e.linearSize;
    addClause(e, {a, b, c, d});
}
int engineNewVar(void* data) { return newVar(*static_cast<Engine*>(data)); }

TEST(Objective, AdderComparesTheSumWithEveryBound) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 40; ++round) {
        size_t n = 1 + rng() % 6;
        freshSolver();
        Engine& e = engineNow();
        std::vector<int> vars;
        std::vector<ObjectiveInput> inputs;
        for (size_t i = 0; i < n; ++i) {
            vars.push_back(newVar(e));
            Weight w = round % 3 == 0 ? (static_cast<Weight>(rng() >> 1) << (rng() % 8)) : rng() % (round % 3 == 1 ? 4 : 40);
            inputs.push_back({rng() % 2 ? vars[i] : -vars[i], w});
        }
        ObjectiveSink sink = {engineNewVar, countingAddClause, &e};
        ObjectiveAdder adder;
        objective_buildAdder(inputs, &sink, &adder);
        EXPECT_LE(e.linearSize, objective_adderSize(inputs));  // the comparator skips bits that are always false
        std::vector<Weight> sums;
        for (unsigned bits = 0; bits < (1u << n); ++bits) {
            Weight sum = 0;
            for (size_t i = 0; i < n; ++i)
                if (bits >> i & 1) sum += inputs[i].weight;
            sums.push_back(sum);
        }
        std::vector<Weight> bounds = {1};
        for (Weight s : sums) {
            bounds.push_back(s);
            bounds.push_back(s + 1);
            if (s > 1) bounds.push_back(s - 1);
        }
        for (unsigned bits = 0; bits < (1u << n); ++bits) {
            for (Weight bound : bounds) {
                if (bound == 0) continue;
                for (size_t i = 0; i < n; ++i) {
                    bool trueInput = bits >> i & 1;
                    e.solver->assume(trueInput == (inputs[i].lit > 0) ? vars[i] : -vars[i]);
                }
                for (int lit : objective_adderBelow(adder, bound)) e.solver->assume(lit);
                EXPECT_EQ(e.solver->solve(), sums[bits] < bound ? 10 : 20)
                    << "round " << round << " bits " << bits << " bound " << toText(bound) << " sum " << toText(sums[bits]);
            }
        }
        end();
    }
}

// Drives the companion as the driver does, storing each model it hands over,
// until a proof; returns the verdict and leaves the result in *result.
// *bound: the lower bound the engine ended with. `check`, if given, looks at
// the engine after each slice.
uint32_t runToProof(WCNF* w, Result* result, std::vector<uint8_t>* assignment, Weight* bound,
                    void (*check)(const Engine&) = nullptr) {
    assignment->assign(w->numVariables + 1, 0);
    *result = {2, kNoCost, assignment->data()};
    EXPECT_TRUE(begin());
    for (int calls = 0; calls < 10000; ++calls) {
        CompanionCall call = {1000, false, false, false, 0, 0};
        uint32_t verdict = complete_slice(handle, w, result, &call);
        if (check) check(engineNow());
        if (verdict == companionOptimum || verdict == companionUnsat) {
            *bound = engineNow().lowerBound;
            end();
            return verdict;
        }
        if (verdict == companionModel) {
            Weight cost = 0;
            for (uint64_t c = 0; c < w->numClauses; ++c) {
                const Clause& clause = w->clauses[c];
                bool sat = false;
                for (uint64_t i = 0; i < clause.numLiterals; ++i)
                    sat |= w->variables[clause.literals[i].variable].value != clause.literals[i].negated;
                if (!sat) {
                    EXPECT_NE(clause.weight, 0u) << "a model falsifies a hard clause";
                    cost += clause.weight;
                }
            }
            EXPECT_LT(cost, static_cast<Weight>(result->cost));
            for (uint64_t v = 0; v < w->numVariables; ++v) (*assignment)[v] = w->variables[v].value;
            result->cost = cost;
            result->status = cost == 0 ? 0 : 1;
        }
    }
    end();
    ADD_FAILURE() << "no proof";
    return companionGoOn;
}

struct ProofCase {
    std::string text;
    uint32_t verdict;
    uint64_t cost;
};

TEST(CompleteSearch, ProvesOptimaWithWeightsBeyond64Bits) {
    // 2^63 - 1 = 9223372036854775807
    const ProofCase cases[] = {
        // Two of four heavy units must fall: the optimum 2^64 - 2 fits, the
        // sum of all weights does not.
        {"h -1 -2 0\nh -3 -4 0\n9223372036854775807 1 0\n9223372036854775807 2 0\n"
         "9223372036854775807 3 0\n9223372036854775807 4 0\n",
         companionOptimum, UINT64_C(18446744073709551614)},
        // Three copies of x1 merge into one term of 3 * (2^63 - 1): wrapped
        // to 64 bits it would look cheaper than x2's 2^63 + 2^62 - 1.
        {"h -1 -2 0\n9223372036854775807 1 0\n9223372036854775807 1 0\n9223372036854775807 1 0\n"
         "9223372036854775807 2 0\n4611686018427387904 2 0\n",
         companionOptimum, UINT64_C(13835058055282163711)},
        // Non-unit soft clauses get selectors; cores overlap, so totalizers
        // and their outputs carry the bound.
        {"h 1 2 3 0\n5 -1 -2 0\n5 -2 -3 0\n5 -1 -3 0\n3 -1 0\n3 -2 0\n3 -3 0\n", companionOptimum, 3},
        {"h 1 0\nh -1 2 0\nh -2 0\n1 1 0\n", companionUnsat, 0},
        {"1 1 0\n2 -1 0\n", companionOptimum, 1},
        {"h 1 0\n", companionOptimum, 0},
    };
    for (const ProofCase& c : cases) {
        std::string text = c.text;
        WCNF* w = instanceFromText(text);
        ASSERT_NE(w, nullptr) << text;
        Result result;
        std::vector<uint8_t> assignment;
        Weight bound = 0;
        uint32_t verdict = runToProof(w, &result, &assignment, &bound);
        EXPECT_EQ(verdict, c.verdict) << text;
        if (c.verdict == companionOptimum) {
            EXPECT_EQ(result.cost, c.cost) << text;
            EXPECT_EQ(bound, static_cast<Weight>(c.cost)) << text;
        }
        deleteWCNF(w);
    }
}

// Brute force over small random weighted instances: the lower bound never
// passes the optimum, and the proof lands on it.
TEST(CompleteSearch, RandomInstancesAgainstBruteForce) {
    std::mt19937 rng(3);
    for (int round = 0; round < 60; ++round) {
        int n = 1 + static_cast<int>(rng() % 8);
        std::string text;
        int m = 1 + static_cast<int>(rng() % 16);
        std::vector<std::pair<uint64_t, std::vector<int>>> clauses;
        for (int c = 0; c < m; ++c) {
            std::vector<int> lits;
            int len = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < len; ++i) lits.push_back((rng() % 2 ? 1 : -1) * (1 + static_cast<int>(rng() % n)));
            uint64_t weight = rng() % 4 == 0 ? 0 : 1 + rng() % (round % 2 ? 9 : (UINT64_C(1) << 60));
            clauses.push_back({weight, lits});
            text += (weight ? std::to_string(weight) : std::string("h"));
            for (int l : lits) {
                text += ' ';
                text += std::to_string(l);
            }
            text += " 0\n";
        }
        bool feasible = false;
        Weight best = 0;
        for (unsigned bits = 0; bits < (1u << n); ++bits) {
            Weight cost = 0;
            bool ok = true;
            for (auto& [weight, lits] : clauses) {
                bool sat = false;
                for (int l : lits) sat |= ((bits >> (std::abs(l) - 1) & 1) != 0) == (l > 0);
                if (sat) continue;
                if (weight == 0) ok = false;
                cost += weight;
            }
            if (ok && (!feasible || cost < best)) best = cost, feasible = true;
        }
        WCNF* w = instanceFromText(text);
        ASSERT_NE(w, nullptr);
        Result result;
        std::vector<uint8_t> assignment;
        Weight bound = 0;
        uint32_t verdict = runToProof(w, &result, &assignment, &bound);
        if (!feasible) {
            EXPECT_EQ(verdict, companionUnsat) << text;
        } else {
            EXPECT_EQ(verdict, companionOptimum) << text;
            EXPECT_EQ(static_cast<Weight>(result.cost), best) << text;
            EXPECT_EQ(bound, best) << text;
        }
        deleteWCNF(w);
    }
}

// The SAT side's objective: repeated soft clauses (in any literal order)
// are one term of their summed weight, x | x shares x's unit term, a unit on
// -x is a term of its own, tautologies and repeated hard clauses go; the
// proof still lands on the brute-force optimum of the instance as read.
TEST(CompleteSearch, RepeatedClausesMergeIntoOneTerm) {
    struct MergeCase {
        const char* text;
        size_t terms;
        uint32_t verdict;
        uint64_t cost;
    };
    const MergeCase cases[] = {
        {"3 1 2 0\n4 2 1 0\n5 -1 0\n5 -2 0\n", 3, companionOptimum, 5},
        {"2 1 0\n3 1 1 0\n4 -1 0\n", 2, companionOptimum, 4},
        {"7 1 -1 0\n7 2 -2 3 0\n1 -3 0\n", 1, companionOptimum, 0},
        {"h 1 2 0\nh 2 1 0\nh 2 2 1 0\nh -1 0\n1 -2 0\n", 1, companionOptimum, 1},
        {"h 1 -1 0\nh 1 0\n1 -1 2 0\n1 2 -1 0\n1 -2 0\n", 2, companionOptimum, 1},
        {"h 1 0\nh -1 0\nh -1 0\n1 1 0\n", 1, companionUnsat, 0},
        // Two heavy copies: their sum passes 2^63 and must not wrap.
        {"9223372036854775807 1 2 0\n9223372036854775807 2 1 0\n9223372036854775806 -1 0\n"
         "9223372036854775806 -2 0\n",
         3, companionOptimum, UINT64_C(9223372036854775806)},
    };
    for (const MergeCase& c : cases) {
        std::string text = c.text;
        WCNF* w = instanceFromText(text);
        ASSERT_NE(w, nullptr) << text;
        ASSERT_TRUE(begin());
        load(engineNow(), w);
        EXPECT_EQ(engineNow().numSoftTerms, c.terms) << text;
        end();
        Result result;
        std::vector<uint8_t> assignment;
        Weight bound = 0;
        EXPECT_EQ(runToProof(w, &result, &assignment, &bound), c.verdict) << text;
        if (c.verdict == companionOptimum) {
            EXPECT_EQ(result.cost, c.cost) << text;
        }
        deleteWCNF(w);
    }
    // 6 variables, 275k soft clauses: the copies of 8 distinct ones in
    // shuffled orders are 8 terms.
    std::mt19937 rng(7);
    std::string text;
    const int distinct[8][3] = {{1, 2, 3}, {-1, -2, 0}, {-3, 4, 0}, {-4, 0, 0}, {5, 6, 0}, {-5, 0, 0}, {-6, 0, 0}, {4, -5, 6}};
    for (int k = 0; k < 275000; ++k) {
        const int* lits = distinct[k % 8];
        std::vector<int> c;
        for (int i = 0; i < 3; ++i)
            if (lits[i] != 0) c.push_back(lits[i]);
        std::shuffle(c.begin(), c.end(), rng);
        text += std::to_string(1 + rng() % 5);
        for (int l : c) text += ' ' + std::to_string(l);
        text += " 0\n";
    }
    WCNF* w = instanceFromText(text);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(begin());
    load(engineNow(), w);
    EXPECT_EQ(engineNow().numSoftTerms, 8u);
    end();
    Result result;
    std::vector<uint8_t> assignment;
    Weight bound = 0;
    EXPECT_EQ(runToProof(w, &result, &assignment, &bound), companionOptimum);
    EXPECT_EQ(bound, static_cast<Weight>(result.cost));
    deleteWCNF(w);
}

// Stratification by the diversity of the weights below the level: weights
// that repeat keep a level each, diverse ones share one down to level /
// kLevelDrop (8); terms of weight 0 or at the level do not count, and
// weights past 64 bits do not wrap.
TEST(CompleteSearch, LevelsFollowTheDiversityOfTheWeights) {
    struct LevelCase {
        Weight level;
        std::vector<std::pair<Weight, int>> weights;  // (weight, terms of it)
        bool perWeight;
        Weight next;
    };
    const Weight big = static_cast<Weight>(1) << 70;
    const LevelCase cases[] = {
        // Distinct weights over decades: down to the last one of at least level / 8.
        {1000000, {{999000, 1}, {500000, 1}, {130000, 1}, {124999, 1}, {1000, 1}}, false, 130000},
        // One exactly at level / 8 shares the level.
        {800, {{700, 1}, {100, 1}, {99, 1}}, false, 100},
        // The largest weight below is the level even under level / 8.
        {1000, {{10, 1}, {9, 1}}, false, 10},
        // Weights that repeat keep a level each.
        {101, {{100, 8}, {99, 8}}, false, 100},
        // Weights are taken in while they have fewer than 8 terms each.
        {100, {{90, 3}, {80, 3}, {70, 30}, {60, 1}}, false, 70},
        // Nothing of positive weight below the level: 0.
        {50, {{0, 3}, {50, 2}, {60, 1}}, false, 0},
        // A level per distinct weight on request.
        {1000000, {{999000, 1}, {500000, 1}}, true, 999000},
        {big, {{big / 2, 1}, {big / 4, 1}, {big / 16, 1}}, false, big / 4},
    };
    for (const LevelCase& c : cases) {
        Engine e{};
        e.level = c.level;
        e.levelPerWeight = c.perWeight;
        int lit = 1;
        for (auto [weight, count] : c.weights)
            for (int k = 0; k < count; ++k) e.terms.push_back({lit++, weight, 0, 0, false, false, kNoClause});
        EXPECT_TRUE(nextLevel(e) == c.next) << toText(c.level) << " -> " << toText(nextLevel(e));
        EXPECT_EQ(belowLevel(e), c.next != 0) << toText(c.level);
    }
}

// The check for cost 0 waits for the last level: until then each level's
// call asks the same of the heavier terms (on an over-constrained instance
// the check took half of every slice and cannot succeed). The proof still
// lands on the optimum, 1 + 10.
TEST(CompleteSearch, CostZeroCheckWaitsForTheLastLevel) {
    std::string text = "h 1 2 0\nh 3 4 0\n1000 -1 0\n1 -2 0\n100000 -3 0\n10 -4 0\n";
    WCNF* w = instanceFromText(text);
    ASSERT_NE(w, nullptr);
    Result result;
    std::vector<uint8_t> assignment;
    Weight bound = 0;
    auto check = [](const Engine& e) {
        if (e.loaded) {
            EXPECT_TRUE(e.zeroAct == 0 || e.level == 1) << toText(e.level);
        }
    };
    EXPECT_EQ(runToProof(w, &result, &assignment, &bound, check), companionOptimum);
    EXPECT_EQ(result.cost, 11u);
    deleteWCNF(w);
}

// Flips of variables in very many clauses count for more under the work
// measure: on 6 variables in 100000 clauses (a thousand flips took about a
// second) 1000 flips pay for the loading, and the local search's next turn
// is as much shorter in flips.
TEST(CompleteSearch, FlipsOfVariablesInManyClausesCountForMore) {
    std::string text;
    for (int k = 0; k < 100000; ++k) text += std::to_string(1 + k % 5) + (k % 2 ? " 1 -2 0\n" : " -3 4 5 6 0\n");
    WCNF* w = instanceFromText(text);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(begin());
    std::vector<uint8_t> assignment(w->numVariables, 0);
    Result result = {2, kNoCost, assignment.data()};
    CompanionCall first = {0, false, false, false, 0, 0};
    complete_slice(handle, w, &result, &first);
    EXPECT_FALSE(engineNow().loaded) << "before any flip";
    CompanionCall next = {1000, false, false, false, 0, 0};
    complete_slice(handle, w, &result, &next);
    EXPECT_TRUE(engineNow().loaded);
    EXPECT_LT(next.nextSlice, 1000u);
    end();
    deleteWCNF(w);
}

// Every 3-clause over 6 variables, with random weights: the model-improving
// phase reaches the exact weights and proves there while its model is not
// yet stored; the proof must land on the brute-force optimum (its bound once
// let hardening take every term and "prove" the stored, dearer result).
TEST(CompleteSearch, ProofAtTheExactResolutionLandsOnTheOptimum) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::pair<uint64_t, std::vector<int>>> clauses;
        std::string text;
        for (int copy = 0; copy < 3; ++copy)
            for (int a = 1; a <= 6; ++a)
                for (int b = a + 1; b <= 6; ++b)
                    for (int c = b + 1; c <= 6; ++c)
                        for (int signs = 0; signs < 8; ++signs) {
                            std::vector<int> lits = {signs & 1 ? -a : a, signs & 2 ? -b : b, signs & 4 ? -c : c};
                            uint64_t w = 1 + rng() % 1000;
                            clauses.push_back({w, lits});
                            text += std::to_string(w);
                            for (int l : lits) text += ' ' + std::to_string(l);
                            text += " 0\n";
                        }
        Weight best = 0;
        for (unsigned bits = 0; bits < 64; ++bits) {
            Weight cost = 0;
            for (auto& [w, lits] : clauses) {
                bool sat = false;
                for (int l : lits) sat |= ((bits >> (std::abs(l) - 1) & 1) != 0) == (l > 0);
                if (!sat) cost += w;
            }
            if (bits == 0 || cost < best) best = cost;
        }
        WCNF* w = instanceFromText(text);
        ASSERT_NE(w, nullptr);
        Result result;
        std::vector<uint8_t> assignment;
        Weight bound = 0;
        EXPECT_EQ(runToProof(w, &result, &assignment, &bound), companionOptimum) << seed;
        EXPECT_EQ(static_cast<Weight>(result.cost), best) << seed;
        deleteWCNF(w);
    }
}

// Model improvement from the most expensive feasible assignment, on small
// random instances: every model it gives satisfies the hard clauses and costs
// less than the stored assignment, and when it has nothing left to try, no
// assignment satisfies the hard clauses, every soft clause the stored one
// satisfies and one more (by brute force).
TEST(CompleteSearch, ModelImprovementOnlyDescendsAndStopsAtALocalOptimum) {
    std::mt19937 rng(11);
    int improved = 0;
    for (int round = 0; round < 80; ++round) {
        int n = 2 + static_cast<int>(rng() % 7);
        int m = 2 + static_cast<int>(rng() % 14);
        std::vector<std::pair<uint64_t, std::vector<int>>> clauses;
        std::string text;
        for (int c = 0; c < m; ++c) {
            std::vector<int> lits;
            int len = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < len; ++i) lits.push_back((rng() % 2 ? 1 : -1) * (1 + static_cast<int>(rng() % n)));
            uint64_t weight = rng() % 4 == 0 ? 0 : 1 + (round % 2 ? rng() % 9 : 0);
            clauses.push_back({weight, lits});
            text += weight ? std::to_string(weight) : std::string("h");
            for (int l : lits) text += ' ' + std::to_string(l);
            text += " 0\n";
        }
        auto holds = [&](const std::vector<int>& lits, unsigned bits) {
            for (int l : lits)
                if (((bits >> (std::abs(l) - 1) & 1) != 0) == (l > 0)) return true;
            return false;
        };
        auto feasible = [&](unsigned bits) {
            for (auto& [weight, lits] : clauses)
                if (weight == 0 && !holds(lits, bits)) return false;
            return true;
        };
        auto costOfBits = [&](unsigned bits) {
            uint64_t cost = 0;
            for (auto& [weight, lits] : clauses)
                if (!holds(lits, bits)) cost += weight;
            return cost;
        };
        unsigned start = 0;
        bool any = false;
        for (unsigned bits = 0; bits < (1u << n); ++bits)
            if (feasible(bits) && (!any || costOfBits(bits) > costOfBits(start))) start = bits, any = true;
        if (!any) continue;
        WCNF* w = instanceFromText(text);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(begin());
        load(engineNow(), w);
        // Variables above the last one that occurs are not in the instance.
        int numVars = static_cast<int>(w->numVariables);
        std::vector<uint8_t> assignment(w->numVariables + 1);
        unsigned current = start & ((1u << numVars) - 1);
        for (int v = 0; v < numVars; ++v) assignment[v] = current >> v & 1;
        Result result = {1, costOfBits(current), assignment.data()};
        for (int steps = 0; steps < 1000; ++steps) {
            uint64_t used = 0;
            int answer = improveStep(engineNow(), &result, 100000, &used);
            if (answer == -1) break;
            if (answer != 10) continue;
            readModel(engineNow());
            unsigned next = 0;
            for (int v = 0; v < numVars; ++v) next |= (engineNow().model[v] ? 1u : 0u) << v;
            ASSERT_TRUE(feasible(next)) << text;
            ASSERT_LT(costOfBits(next), result.cost) << text;
            ++improved;
            current = next;
            for (int v = 0; v < numVars; ++v) assignment[v] = current >> v & 1;
            result.cost = costOfBits(current);
        }
        for (auto& [weight, lits] : clauses) {
            if (weight == 0 || holds(lits, current)) continue;
            for (unsigned bits = 0; bits < (1u << n); ++bits) {
                bool keeps = feasible(bits) && holds(lits, bits);
                for (auto& [w2, l2] : clauses)
                    if (w2 != 0 && holds(l2, current) && !holds(l2, bits)) keeps = false;
                EXPECT_FALSE(keeps) << text << "a cheaper neighbour was missed";
            }
        }
        end();
        deleteWCNF(w);
    }
    EXPECT_GT(improved, 20);
}

// A small random instance with its brute-force costs: every assignment of
// its variables that satisfies the hard clauses, by cost.
struct SmallInstance {
    std::string text;
    int numVars;
    std::vector<std::pair<uint64_t, std::vector<int>>> clauses;
    std::vector<std::pair<Weight, unsigned>> feasible;  // (cost, assignment bits), cheapest first
};

SmallInstance randomInstance(std::mt19937& rng, int weights, bool hard) {
    SmallInstance in;
    int n = 2 + static_cast<int>(rng() % 7);
    int m = 2 + static_cast<int>(rng() % 14);
    const uint64_t kMax = (UINT64_C(1) << 63) - 1;
    for (int c = 0; c < m; ++c) {
        std::vector<int> lits;
        int len = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < len; ++i) lits.push_back((rng() % 2 ? 1 : -1) * (1 + static_cast<int>(rng() % n)));
        uint64_t weight = weights == 0 ? 1 : weights == 1 ? 1 + rng() % 9 : kMax - rng() % 4 * (rng() % 2 ? 1 : kMax / 4);
        if (hard && rng() % 4 == 0) weight = 0;
        in.clauses.push_back({weight, lits});
        in.text += weight ? std::to_string(weight) : std::string("h");
        for (int l : lits) in.text += ' ' + std::to_string(l);
        in.text += " 0\n";
    }
    // Variables above the last one that occurs are not in the instance.
    int top = 0;
    for (auto& clause : in.clauses)
        for (int l : clause.second) top = std::max(top, std::abs(l));
    in.numVars = top;
    for (unsigned bits = 0; bits < (1u << top); ++bits) {
        Weight cost = 0;
        bool ok = true;
        for (auto& [weight, lits] : in.clauses) {
            bool sat = false;
            for (int l : lits) sat |= ((bits >> (std::abs(l) - 1) & 1) != 0) == (l > 0);
            if (sat) continue;
            if (weight == 0) ok = false;
            cost += weight;
        }
        if (ok) in.feasible.push_back({cost, bits});
    }
    std::sort(in.feasible.begin(), in.feasible.end());
    return in;
}

// Drives the companion for up to `calls` calls with the engine set up by
// `setup` after loading, storing each model it hands over (each must satisfy
// the hard clauses and cost less than the stored result). With `moves`, a
// stand-in for the local search stores now and then a cheaper assignment
// of the brute force's between calls. Returns the last verdict.
uint32_t drive(const SmallInstance& in, WCNF* w, void (*setup)(Engine&), int calls, bool moves, std::mt19937& rng,
               Result* result, std::vector<uint8_t>* assignment, int* models) {
    assignment->assign(w->numVariables + 1, 0);
    *result = {2, kNoCost, assignment->data()};
    uint32_t verdict = companionGoOn;
    for (int k = 0; k < calls; ++k) {
        if (moves && result->status == 1 && rng() % 3 == 0) {
            std::vector<std::pair<Weight, unsigned>> cheaper;
            for (auto& f : in.feasible)
                if (f.first < result->cost) cheaper.push_back(f);
            if (!cheaper.empty()) {
                auto pick = cheaper[rng() % cheaper.size()];
                for (int v = 0; v < in.numVars; ++v) (*assignment)[v] = pick.second >> v & 1;
                result->cost = pick.first;
                result->status = pick.first == 0 ? 0 : 1;
            }
        }
        CompanionCall call = {1000, false, false, false, 0, 0};
        if (k == 0) {
            load(engineNow(), w);
            setup(engineNow());
        }
        verdict = complete_slice(handle, w, result, &call);
        if (verdict == companionOptimum || verdict == companionUnsat) return verdict;
        if (verdict != companionModel) continue;
        ++*models;
        unsigned bits = 0;
        for (int v = 0; v < in.numVars; ++v) bits |= (w->variables[v].value ? 1u : 0u) << v;
        auto found = std::find_if(in.feasible.begin(), in.feasible.end(),
                                  [bits](const std::pair<Weight, unsigned>& f) { return f.second == bits; });
        EXPECT_NE(found, in.feasible.end()) << in.text << "a model falsifies a hard clause";
        if (found == in.feasible.end()) return verdict;
        EXPECT_LT(found->first, static_cast<Weight>(result->cost)) << in.text;
        for (int v = 0; v < in.numVars; ++v) (*assignment)[v] = bits >> v & 1;
        result->cost = found->first;
        result->status = found->first == 0 ? 0 : 1;
    }
    return verdict;
}

// The model-improving phase alone (no cores), on weights that take it from
// coarse resolutions to the exact one, alone and with a stand-in for the
// local search: its models descend, and at the exact weights it proves the
// optimum with its bound.
TEST(CompleteSearch, ModelImprovingPhaseProvesAgainstBruteForce) {
    std::mt19937 rng(5);
    for (int round = 0; round < 120; ++round) {
        SmallInstance in = randomInstance(rng, round % 3, round % 4 != 0);
        bool moves = round % 2 != 0;
        WCNF* w = instanceFromText(in.text);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(begin());
        Result result;
        std::vector<uint8_t> assignment;
        int models = 0;
        uint32_t verdict = drive(in, w, [](Engine& e) { e.linearOnly = true; }, 2000, moves, rng, &result, &assignment,
                                 &models);
        if (in.feasible.empty()) {
            EXPECT_EQ(verdict, companionUnsat) << in.text;
        } else {
            EXPECT_EQ(verdict, companionOptimum) << in.text;
            EXPECT_EQ(static_cast<Weight>(result.cost), in.feasible[0].first) << in.text;
            EXPECT_EQ(engineNow().lowerBound, in.feasible[0].first) << in.text;
            EXPECT_EQ(engineNow().numCores, 0u) << in.text;
        }
        end();
        deleteWCNF(w);
    }
}

// A SAT side that fails switches itself off: no verdict but "go on", the
// stored result untouched, and no further call into the solver.
TEST(CompleteSearch, FailureSwitchesTheSatSideOff) {
    WCNF* w = instanceFromText("h 1 2 0\nh -1 -2 0\n3 1 0\n1 2 0\n");
    ASSERT_NE(w, nullptr);
    for (uint64_t failAt = 1; failAt <= 3; ++failAt) {
        std::vector<uint8_t> assignment(w->numVariables, 7);
        Result result = {2, kNoCost, assignment.data()};
        ASSERT_TRUE(begin());
        complete_failAtSolveCall(handle, failAt);
        uint32_t verdict = companionModel;
        int calls = 0;
        while (verdict != companionGoOn && ++calls < 10) {
            CompanionCall call = {1000, false, false, false, 0, 0};
            verdict = complete_slice(handle, w, &result, &call);
            if (verdict == companionModel) {
                for (uint64_t v = 0; v < w->numVariables; ++v) assignment[v] = w->variables[v].value;
                result = {1, 1, assignment.data()};  // its cost, as the driver would store it
            }
            EXPECT_NE(verdict, companionOptimum);
        }
        EXPECT_FALSE(engineNow().on);
        uint64_t callsSoFar = engineNow().solveCalls;
        CompanionCall call = {1000, false, false, false, 0, 0};
        EXPECT_EQ(complete_slice(handle, w, &result, &call), companionGoOn);
        EXPECT_EQ(call.nextSlice, UINT64_MAX);
        EXPECT_EQ(engineNow().solveCalls, callsSoFar);
        end();
    }
    deleteWCNF(w);
}

// Pigeons into holes as hard clauses, with a soft wish per pigeon: the SAT
// side meets conflicts inside its very first call.
std::string pigeonholes(int pigeons, int holes) {
    auto var = [holes](int p, int h) { return std::to_string(p * holes + h + 1); };
    std::string text;
    // Appended piece by piece: g++ 12 warns falsely on "literal" + string.
    auto put = [&text](std::initializer_list<std::string> pieces) {
        for (const std::string& piece : pieces) text.append(piece);
    };
    for (int p = 0; p < pigeons; ++p) {
        text.append("h");
        for (int h = 0; h < holes; ++h) put({" ", var(p, h)});
        put({" 0\n1 -", var(p, 0), " 0\n"});
    }
    for (int h = 0; h < holes; ++h)
        for (int p = 0; p < pigeons; ++p)
            for (int q = p + 1; q < pigeons; ++q) put({"h -", var(p, h), " -", var(q, h), " 0\n"});
    return text;
}

// CaDiCaL's own search throws (as when it runs out of memory inside a
// call): the SAT side goes off, and neither a later slice nor the end of the
// run calls into that solver again (its API checks would abort).
TEST(CompleteSearch, FailureInsideTheSatSolverIsNeverCalledAgain) {
    WCNF* w = instanceFromText(pigeonholes(7, 6));
    ASSERT_NE(w, nullptr);
    for (uint64_t failAt : {1, 2, 5}) {
        std::vector<uint8_t> assignment(w->numVariables, 0);
        Result result = {2, kNoCost, assignment.data()};
        ASSERT_TRUE(begin());
        complete_failAtConflict(handle, failAt);
        CompanionCall call = {1000, false, false, false, 0, 0};
        EXPECT_EQ(complete_slice(handle, w, &result, &call), companionGoOn);
        EXPECT_FALSE(engineNow().on) << failAt;
        EXPECT_TRUE(engineNow().failed) << failAt;
        EXPECT_TRUE(call.idle);
        EXPECT_EQ(complete_slice(handle, w, &result, &call), companionGoOn);
        end();  // must not abort in CaDiCaL's state checks
    }
    deleteWCNF(w);
}

// The driver on w with the begun companion, from seed 1, with these tries
// and flips; the result's assignment is *assignment.
Result driveWithCompanion(WCNF* w, uint64_t tries, uint64_t flips, std::vector<uint8_t>* assignment) {
    std::vector<uint64_t> varCounts(w->numVariables + 1);
    MemoryRequirements req;
    std::vector<uint64_t> block(lorv_calcMemoryRequirements(w, varCounts.data(), &req) / 8 + 1);
    Result result = {2, kNoCost, assignment->data()};
    Params params = {tries, flips, 0, 0, 0, 0, 0, 0, 0, false};
    lorv_params(w, &params);
    SearchContext context = {};
    lorv_srand(&context.random, 1);
    context.companion = complete_slice;
    context.companionData = handle;
    lorv_solve(w, &params, reinterpret_cast<uint8_t*>(block.data()), &req, &result, &context);
    return result;
}

// Through the driver: a failure at any of the first calls leaves a run that
// ends by its limits with a stored result that satisfies the hard clauses.
TEST(CompleteSearch, DriverGoesOnAfterAFailure) {
    for (uint64_t failAt = 1; failAt <= 4; ++failAt) {
        WCNF* w = instanceFromText("h 1 2 3 0\nh -1 -2 0\n5 -1 0\n4 -2 0\n3 -3 0\n2 1 3 0\n");
        ASSERT_NE(w, nullptr);
        std::vector<uint8_t> assignment(w->numVariables + 1);
        ASSERT_TRUE(begin());
        complete_failAtSolveCall(handle, failAt);
        const Result result = driveWithCompanion(w, 5, 100, &assignment);
        end();
        EXPECT_TRUE(result.status == 1 || result.status == 4) << failAt;
        EXPECT_EQ(result.cost, 3u) << failAt;  // x3 false is the cheapest choice the LS finds at once
        deleteWCNF(w);
    }
}

// A companion called during the local search's hard phase, which narrows
// the instance to its hard clauses, still loads the soft clauses (loaded
// from that view, its objective had no term for the rest of the run). The
// hard clauses have no model: the hard phase lasts past the SAT side's
// first turns, and the proof comes from the SAT side.
TEST(CompleteSearch, LoadedDuringTheHardPhaseItSeesTheSoftClauses) {
    std::string text = "h 1 2 0\nh -1 2 0\nh 1 -2 0\nh -1 -2 0\n";
    for (int v = 3; v <= 14; ++v) text += std::to_string(v) + " " + std::to_string(v) + " 0\n";
    WCNF* w = instanceFromText(text);
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t> assignment(w->numVariables + 1);
    ASSERT_TRUE(begin());
    const Result result = driveWithCompanion(w, 1, 1000000, &assignment);
    EXPECT_EQ(result.status, 3u);
    EXPECT_TRUE(engineNow().loaded);
    EXPECT_EQ(engineNow().numClauses, w->numClauses);
    EXPECT_EQ(engineNow().numSoftTerms, 12u);
    end();
    deleteWCNF(w);
}

size_t bytesInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The sanitizer's allocator is its own: mallinfo2 does not see it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapCounted = false;
#else
constexpr bool kHeapCounted = true;
#endif

// A failure the companion itself raises, before a call or from its
// learner inside CaDiCaL's search, leaves CaDiCaL whole: the failed solver
// is released at the end like any other, so rounds leave nothing behind.
TEST(CompleteSearch, FailedSolverIsReleased) {
    WCNF* w = instanceFromText(pigeonholes(7, 6));
    ASSERT_NE(w, nullptr);
    for (int atCall = 0; atCall < 2; ++atCall) {
        std::vector<uint8_t> assignment(w->numVariables, 0);
        size_t before = 0;
        for (int round = 0; round < 6; ++round) {
            if (round == 1) before = bytesInUse();  // after the first round's one-time allocations
            Result result = {2, kNoCost, assignment.data()};
            ASSERT_TRUE(begin());
            if (atCall)
                complete_failAtSolveCall(handle, 1);
            else
                complete_failAtConflict(handle, 3);
            CompanionCall call = {1000, false, true, false, 0, 0};  // alone: each call gets its share of work
            EXPECT_EQ(complete_slice(handle, w, &result, &call), companionGoOn);
            ASSERT_TRUE(engineNow().failed);
            end();
        }
        if (kHeapCounted) {
            EXPECT_LT(bytesInUse(), before + (size_t{64} << 10)) << (atCall ? "at a call" : "in the learner");
        }
    }
    deleteWCNF(w);
}

// Every allocation of a SAT side's loading and first calls fails in turn.
// Where CaDiCaL is left whole the solver is released and the memory is what
// it was before the engine began, but for what CaDiCaL lost by itself; where the allocation failed while CaDiCaL
// resized its variable tables (its destructor would free an invalid
// pointer), it is kept; and no failure ever corrupts the heap or aborts.
// (A failure inside CaDiCaL's constructor loses what it had made so far,
// a few KiB that nothing outside it can reach: not counted here.)
TEST(CompleteSearch, FailuresAtEveryAllocationNeverCorruptTheHeap) {
    // Non-unit soft clauses: their selectors grow the tables past the
    // reserved variables; variable 3000 makes the tables (about 150 bytes a
    // variable) outweigh what a failure inside CaDiCaL may lose on its own
    // (a clause made and not yet filed, 32 to 200 bytes; 4 to 6 KiB seen).
    WCNF* w = instanceFromText(pigeonholes(5, 4) + "2 1 6 0\n3 2 7 11 0\n1 -3 -12 0\n1 3000 0\n");
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t> assignment(w->numVariables, 0);
    // A first failure beforehand: the first exception's one-time allocations
    // (the unwinder's tables) are not the engine's.
    {
        Result result = {2, kNoCost, assignment.data()};
        ASSERT_TRUE(begin());
        complete_failAtSolveCall(handle, 1);
        CompanionCall call = {1000, false, true, false, 0, 0};  // alone: each call gets its share of work
        complete_slice(handle, w, &result, &call);
        end();
    }
    int released = 0, kept = 0;
    bool reachedTheEnd = false;
    for (uint64_t k = 1; k < 100000 && !reachedTheEnd; ++k) {
        size_t start = bytesInUse();
        Result result = {2, kNoCost, assignment.data()};
        ASSERT_TRUE(begin());
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();  // what CaDiCaL loses by itself (see above) is not this test's leak
#endif
        allocationsToFailure = k;
        uint32_t verdict = companionGoOn;
        for (int slice = 0; slice < 8 && engineNow().on && verdict != companionOptimum; ++slice) {
            CompanionCall call = {1000, false, true, false, 0, 0};  // alone: each call gets its share of work
            verdict = complete_slice(handle, w, &result, &call);
        }
        reachedTheEnd = allocationsToFailure != 0;  // no allocation failed: every later k would pass too
        allocationsToFailure = 0;
        const Engine& e = engineNow();
        bool failed = e.failed, made = e.solver != nullptr;
        bool torn = failed && e.resizing && !(e.counter && e.counter->threw);
        end();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        if (!failed || !made) continue;
        if (torn) {
            ++kept;
        } else {
            ++released;
            if (kHeapCounted) {
                ASSERT_LT(bytesInUse(), start + (size_t{32} << 10)) << "failure at allocation " << k;
            }
        }
    }
    EXPECT_TRUE(reachedTheEnd);
    EXPECT_GT(released, 0);
    EXPECT_GT(kept, 0);
    std::printf("%d failures released, %d kept\n", released, kept);
    deleteWCNF(w);
}

// Under an address-space limit a real instance's SAT side runs out of
// memory; each round's failed solver is released, so every later round
// still reads the instance and fails the same way, and ends with the memory
// it began with. Each try runs in a fresh process (this test alone: the
// earlier tests' heap would move where the limit bites), which the limit may
// not outlive, with a margin above what the process maps; the margin that
// lets the instance in and not the SAT side differs between builds, so the
// margins are tried from the smallest up until one does.
TEST(CompleteSearch, RoundsUnderAMemoryLimitKeepWorking) {
    std::string xz = std::string(LORVANE_SHARED_DIR) + "/bench/instances/ItalyInstance1.xml.wcnf.xz";
    if (access(xz.c_str(), R_OK) != 0) GTEST_SKIP() << "no shared bench instances";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    const char* kMargin = "LORVANE_TEST_MEMORY_MARGIN";  // KiB
    const char* kPlain = "LORVANE_TEST_MEMORY_PLAIN";
    if (!std::getenv(kMargin)) {
        // Plain text, written here: the child's read then has no
        // decompressor's peak, and its heap no room left by one.
        WCNF* w = loadInstance(xz);
        ASSERT_NE(w, nullptr);
        char plain[] = "/tmp/lorvane-rounds-XXXXXX";
        int fd = mkstemp(plain);
        ASSERT_GE(fd, 0);
        FILE* f = fdopen(fd, "w");
        ASSERT_NE(f, nullptr);
        bool failed = wcnfToMaxSAT22(f, w) || std::fclose(f) != 0;
        deleteWCNF(w);
        ASSERT_FALSE(failed);
        int status = 0;
        int margin = 0;
        for (; margin <= 40 << 10; margin += 512) {
            std::fflush(nullptr);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                setenv(kMargin, std::to_string(margin).c_str(), 1);
                setenv(kPlain, plain, 1);
                execl("/proc/self/exe", "test_complete",
                      "--gtest_filter=CompleteSearch.RoundsUnderAMemoryLimitKeepWorking", static_cast<char*>(nullptr));
                _exit(12);
            }
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 20) break;  // 20: not even the first read fits
        }
        unlink(plain);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << margin << " KiB: 20+r: round r could not read; 40+r: round r kept "
                                          << "memory; 50: the SAT side did not fail (the test misses its path)";
        return;
    }
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (static_cast<rlim_t>(std::atoi(std::getenv(kMargin))) << 10);
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    size_t start = 0;
    int failures = 0;
    for (int round = 0; round < 5; ++round) {
        WCNF* w = loadInstance(std::getenv(kPlain));
        if (!w) _exit(20 + round);  // the read failed: memory was kept
        if (round == 1) start = bytesInUse();
        std::vector<uint8_t> assignment(w->numVariables, 0);
        Result result = {2, kNoCost, assignment.data()};
        if (!begin()) _exit(30 + round);
        for (int slice = 0; slice < 3 && engineNow().on; ++slice) {
            CompanionCall call = {1000, false, true, false, 0, 0};  // alone: each call gets its share of work
            if (complete_slice(handle, w, &result, &call) != companionGoOn) break;
        }
        failures += engineNow().failed;
        end();
        deleteWCNF(w);
        if (round > 1 && bytesInUse() > start + (size_t{1} << 20)) _exit(40 + round);
    }
    _exit(failures >= 1 ? 0 : 50);
}

}  // namespace
