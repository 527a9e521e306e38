// The library's C interface (lorvane.h) and IPAMIR (ipamir.h): a table of
// edge cases, random small instances against a brute force of this file's
// own, incremental sequences, and solvers in several threads at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ipamir.h"
#include "lorvane.h"

namespace {

using u128 = unsigned __int128;

// The largest weight lorvane_add_soft accepts: the wrong-use test expects this value to be taken
// and one more to be refused. Three weights of this size already exceed 64 bits, which is why
// costs are summed in u128.
constexpr uint64_t maxWeight = (uint64_t{1} << 63) - 1;

// ---- the brute force: an instance model and exhaustive search ----

struct Clause {
    // Signed variable numbers from 1: 3 means variable 3 is true, -3 that it is false. An empty
    // list is a clause that nothing satisfies.
    std::vector<int32_t> literals;
    uint64_t weight;  // 0: hard
};

struct Instance {
    // May be larger than any variable the clauses mention. bruteOptimum does 2^variables rounds,
    // so only instances of about a dozen variables may be handed to it.
    uint32_t variables = 0;
    std::vector<Clause> clauses;
};

// The literal must not be INT32_MIN, whose negation overflows. Tests that pass that value hand it
// straight to the library and never through here.
uint32_t variableOf(int32_t literal) { return static_cast<uint32_t>(literal < 0 ? -literal : literal); }

// Variables count from 1 and values from 0, so the literal must not be 0. For -3 with values[2] ==
// 0 both sides of the comparison are false, and the literal holds.
bool holds(int32_t literal, const std::vector<uint8_t>& values) {
    return (values[variableOf(literal) - 1] != 0) == (literal > 0);
}

// The cost of an assignment (values[v - 1] for variable v), or nothing when a
// hard clause or an assumption fails.
std::optional<u128> costOf(const Instance& instance, const std::vector<uint8_t>& values,
                           const std::vector<int32_t>& assumptions = {}) {
    for (int32_t literal : assumptions)
        if (!holds(literal, values)) return std::nullopt;
    u128 cost = 0;
    for (const Clause& clause : instance.clauses) {
        bool satisfied = false;
        // An empty clause leaves this false, so an empty soft clause costs its weight under every
        // assignment and an empty hard one rules all of them out.
        for (int32_t literal : clause.literals) satisfied = satisfied || holds(literal, values);
        if (satisfied) continue;
        if (clause.weight == 0) return std::nullopt;
        cost += clause.weight;
    }
    return cost;
}

// Counts bits from 0 to 2^variables - 1 and reads each number as one assignment: with 2 variables,
// bits == 2 gives x1 false and x2 true. With no variables there is still one round, which prices
// the empty clauses. The result is nothing when no assignment passes costOf.
std::optional<u128> bruteOptimum(const Instance& instance, const std::vector<int32_t>& assumptions = {}) {
    std::optional<u128> best;
    std::vector<uint8_t> values(instance.variables);
    for (uint64_t bits = 0; bits < (uint64_t{1} << instance.variables); ++bits) {
        for (uint32_t v = 0; v < instance.variables; ++v) values[v] = bits >> v & 1;
        std::optional<u128> cost = costOf(instance, values, assumptions);
        // The check of cost comes first because an infeasible assignment has no value to compare.
        // Ties don't matter, since only the cost is returned and never the assignment.
        if (cost && (!best || *cost < *best)) best = cost;
    }
    return best;
}

std::string decimal(u128 number) {
    std::string text;
    // The loop runs at least once, so 0 gives "0" and not an empty string. Digits come out lowest
    // first and are put in front: 205 grows as "5", "05", "205".
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(number % 10)));
        number /= 10;
    } while (number != 0);
    return text;
}

// A random instance: `variables` variables, clauses of 0 to 3 literals
// (empty ones rare), a share of them hard, weights 1, up to 9, or up to
// 2^63 - 1.
enum class Weights { unit, small, huge };
// Every draw comes from the caller's generator, so adding, dropping or reordering a draw changes
// all later instances of a test. The variable count must be at least 1, because it is used as a
// modulus.
Instance randomInstance(std::mt19937_64& random, uint32_t variables, size_t clauses, double hardShare, Weights weights) {
    Instance instance;
    instance.variables = variables;
    for (size_t i = 0; i < clauses; ++i) {
        Clause clause;
        const size_t length = random() % 50 == 0 ? 0 : 1 + random() % 3;
        for (size_t k = 0; k < length; ++k) {
            // The same variable can be drawn twice in one clause, so repeated literals and clauses
            // holding both x and -x occur and are part of what is tested.
            const int32_t variable = static_cast<int32_t>(1 + random() % variables);
            clause.literals.push_back(random() % 2 ? variable : -variable);
        }
        // The distribution yields values from 0 up to but not including 1, so a share of 0.0 never
        // makes a hard clause and the instance is certain to be feasible.
        const bool hard = std::uniform_real_distribution<double>(0, 1)(random) < hardShare;
        // The skipped clause isn't replaced, so the instance can have fewer clauses than asked
        // for.
        if (hard && clause.literals.empty()) continue;  // a rare unsatisfiable instance is enough
        switch (weights) {
            case Weights::unit: clause.weight = 1; break;
            case Weights::small: clause.weight = 1 + random() % 9; break;
            // Half of these lie within 2 of the maximum and half are at most 1000, so small
            // differences must survive in sums of very large numbers.
            case Weights::huge: clause.weight = random() % 2 ? maxWeight - random() % 3 : 1 + random() % 1000; break;
        }
        // Set after the switch, which draws a weight for hard clauses too; 0 is the mark for hard
        // in Clause.
        if (hard) clause.weight = 0;
        instance.clauses.push_back(clause);
    }
    return instance;
}

// ---- the C interface ----

struct Solver {
    // The handle is created before the constructor body checks it and freed once by the
    // destructor, also when an ASSERT leaves the test early. Copying is deleted because two owners
    // would free the same handle.
    lorvane* s = lorvane_new();
    Solver() { EXPECT_NE(s, nullptr); }
    ~Solver() { lorvane_free(s); }
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;
};

// The ASSERT leaves only this function, not the calling test: after a refused clause the rest of
// the instance isn't added and the test goes on with a recorded failure.
void addInstance(lorvane* s, const Instance& instance) {
    for (const Clause& clause : instance.clauses) {
        const int result = clause.weight == 0
                               ? lorvane_add_hard(s, clause.literals.data(), clause.literals.size())
                               : lorvane_add_soft(s, clause.literals.data(), clause.literals.size(), clause.weight);
        ASSERT_EQ(result, 0) << lorvane_error(s);
    }
}

std::optional<u128> reportedCost(lorvane* s) {
    uint64_t high = 0, low = 0;
    if (lorvane_cost(s, &high, &low) != 0) return std::nullopt;
    // The cast must come before the shift, since shifting a 64-bit value by 64 is undefined. high
    // == 1 and low == 5 give 2^64 + 5.
    return static_cast<u128>(high) << 64 | low;
}

// The solver's variable count is expected to equal this number, not Instance::variables. Numbers
// below it that no clause uses are included; an instance without literals gives 0.
uint32_t largestVariable(const Instance& instance) {
    uint32_t largest = 0;
    for (const Clause& clause : instance.clauses)
        for (int32_t literal : clause.literals) largest = std::max(largest, variableOf(literal));
    return largest;
}

// The result's assignment over the instance's variables; those beyond the
// solver's (that no clause mentions) false.
std::vector<uint8_t> assignmentOf(lorvane* s, const Instance& instance) {
    const uint8_t* values = lorvane_assignment(s);
    std::vector<uint8_t> copy(instance.variables, 0);
    // Two lengths limit the copy: the solver's array ends at its own variable count, and the
    // result ends at the instance's. A null array leaves every variable false.
    if (values != nullptr)
        for (uint64_t v = 0; v < lorvane_num_variables(s) && v < copy.size(); ++v) copy[v] = values[v];
    return copy;
}

// After a solve that reported an assignment: it has the reported cost in
// both forms, every value agrees with lorvane_value, and it is feasible.
void expectConsistentResult(lorvane* s, const Instance& instance, const std::vector<int32_t>& assumptions = {}) {
    const uint64_t variables = lorvane_num_variables(s);
    ASSERT_EQ(variables, largestVariable(instance));
    const std::optional<u128> cost = reportedCost(s);
    ASSERT_TRUE(cost.has_value());
    // The std::string on the right makes this a comparison of text, not of pointers.
    EXPECT_EQ(lorvane_cost_text(s), decimal(*cost));
    // A solver without variables may return null for its assignment even though it has a result.
    ASSERT_TRUE(variables == 0 || lorvane_assignment(s) != nullptr);
    const std::vector<uint8_t> values = assignmentOf(s, instance);
    for (uint32_t v = 1; v <= variables; ++v) EXPECT_EQ(lorvane_value(s, v), values[v - 1]) << v;
    // One past the last variable is out of range and must read as -1, not as false.
    EXPECT_EQ(lorvane_value(s, variables + 1), -1);
    // The cost is worked out again from the test's own clauses, so a solver that reports a wrong
    // cost consistently in all its forms still fails here.
    const std::optional<u128> actual = costOf(instance, values, assumptions);
    ASSERT_TRUE(actual.has_value()) << "infeasible assignment";
    // Comparing the decimal forms makes a mismatch print as plain numbers.
    EXPECT_EQ(decimal(*actual), decimal(*cost));
}

// Solves with the companion and no limits: the answer must be the proven
// optimum, or unsatisfiable exactly when the brute force finds nothing.
void expectProvenAnswer(lorvane* s, const Instance& instance, const std::vector<int32_t>& assumptions = {}) {
    // Assumptions hold for one solve, so they are declared again on each call, before
    // lorvane_solve.
    for (int32_t literal : assumptions) ASSERT_EQ(lorvane_assume(s, literal), 0);
    // With the companion on, the solve has to end in a proof: LORVANE_UNKNOWN or
    // LORVANE_SATISFIABLE fails the checks below.
    ASSERT_EQ(lorvane_set_complete(s, 1), 0);
    const lorvane_status status = lorvane_solve(s);
    const std::optional<u128> optimum = bruteOptimum(instance, assumptions);
    if (!optimum) {
        EXPECT_EQ(status, LORVANE_UNSATISFIABLE);
        // After an unsatisfiable answer nothing of an earlier result may remain readable. This
        // matters for the tests that call this function several times on one solver.
        uint64_t high = 0, low = 0;
        EXPECT_NE(lorvane_cost(s, &high, &low), 0);
        EXPECT_EQ(lorvane_assignment(s), nullptr);
        EXPECT_STREQ(lorvane_cost_text(s), "");
        return;
    }
    ASSERT_EQ(status, LORVANE_OPTIMUM) << lorvane_error(s);
    expectConsistentResult(s, instance, assumptions);
    // value_or keeps this line from throwing when there is no cost: an ASSERT that fails inside
    // expectConsistentResult returns only from that function, so control still gets here.
    EXPECT_EQ(decimal(reportedCost(s).value_or(0)), decimal(*optimum));
}

// The variable count is given and not derived, so it may exceed what the clauses mention; such
// variables read as false in assignmentOf.
Instance fromClauses(uint32_t variables, std::vector<Clause> clauses) { return Instance{variables, std::move(clauses)}; }

TEST(ApiTable, VersionAndSignature) {
    // The version is spelled out, so this line has to change with each new version of the library.
    // The next one only requires that the IPAMIR signature contains the same string.
    EXPECT_STREQ(lorvane_version(), "0.3.0");
    EXPECT_NE(std::strstr(ipamir_signature(), lorvane_version()), nullptr);
}

TEST(ApiTable, EmptyInstanceIsOptimalAtCostZero) {
    // Both settings must give the same answer: with no clauses the cost is 0, which needs no proof
    // by the companion.
    for (int complete = 0; complete < 2; ++complete) {
        Solver s;
        ASSERT_EQ(lorvane_set_complete(s.s, complete), 0);
        EXPECT_EQ(lorvane_num_variables(s.s), 0u);
        EXPECT_EQ(lorvane_solve(s.s), LORVANE_OPTIMUM) << lorvane_error(s.s);
        EXPECT_EQ(reportedCost(s.s), std::optional<u128>(0));
        EXPECT_STREQ(lorvane_cost_text(s.s), "0");
        EXPECT_EQ(lorvane_value(s.s, 1), -1);
    }
}

// The clauses force x3 and x1 false and x2 true, and leave x4 free: x1 true would need x2 false
// and x4 true, which breaks {2, 3, -4}.
TEST(ApiTable, HardClausesOnlyAreSolvedWithoutTheCompanion) {
    // Cost 0 is proof enough, so the default limits end the solve.
    const Instance instance = fromClauses(4, {{{1, 2}, 0}, {{-1, -2}, 0}, {{2, 3, -4}, 0}, {{-3}, 0}, {{4, -1}, 0}});
    Solver s;
    addInstance(s.s, instance);
    EXPECT_EQ(lorvane_num_variables(s.s), 4u);
    ASSERT_EQ(lorvane_solve(s.s), LORVANE_OPTIMUM);
    expectConsistentResult(s.s, instance);
}

TEST(ApiTable, UnsatisfiableHardClauses) {
    // The four hard clauses hold every sign combination of x1 and x2, so each assignment breaks
    // exactly one of them. The soft clause has no influence on that.
    const Instance instance = fromClauses(2, {{{1, 2}, 0}, {{-1, 2}, 0}, {{1, -2}, 0}, {{-1, -2}, 0}, {{1}, 5}});
    {
        Solver s;  // proven by the companion
        addInstance(s.s, instance);
        expectProvenAnswer(s.s, instance);
    }
    {
        Solver s;  // the local search alone cannot prove it: nothing found
        addInstance(s.s, instance);
        ASSERT_EQ(lorvane_set_max_tries(s.s, 3), 0);
        ASSERT_EQ(lorvane_set_max_flips(s.s, 1000), 0);
        EXPECT_EQ(lorvane_solve(s.s), LORVANE_UNKNOWN);
        EXPECT_EQ(lorvane_assignment(s.s), nullptr);
        EXPECT_EQ(lorvane_value(s.s, 1), -1);
    }
    {
        Solver s;  // an empty hard clause is a proof without the companion
        addInstance(s.s, fromClauses(1, {{{1}, 3}}));
        // A null pointer with length 0 is a valid way to pass the empty clause.
        ASSERT_EQ(lorvane_add_hard(s.s, nullptr, 0), 0);
        EXPECT_EQ(lorvane_solve(s.s), LORVANE_UNSATISFIABLE);
    }
}

TEST(ApiTable, EmptySoftClauseCostsItsWeightAlways) {
    // The empty clauses cost 11 in any case. x1 true would cost 3 and x1 false costs 2, while x2
    // true costs nothing.
    const Instance instance = fromClauses(2, {{{}, 7}, {{1}, 2}, {{-1}, 3}, {{2}, 1}, {{}, 4}});
    Solver s;
    addInstance(s.s, instance);
    expectProvenAnswer(s.s, instance);  // 7 + 4 + 2
    EXPECT_EQ(reportedCost(s.s), std::optional<u128>(13));
}

TEST(ApiTable, HeavyWeightsGiveExactCostsAboveTwoToThe64) {
    // Of the four heaviest unit clauses two must fail, and the heaviest
    // empty one always does: the optimum 3 * (2^63 - 1) + 5 is above
    // 2^64 - 1, so every sum must be 128-bit.
    const Instance instance = fromClauses(
        3, {{{1}, maxWeight}, {{-1}, maxWeight}, {{2}, maxWeight}, {{-2}, maxWeight}, {{}, maxWeight}, {{3}, 5}, {{-3}, 9}});
    Solver s;
    addInstance(s.s, instance);
    expectProvenAnswer(s.s, instance);
    EXPECT_EQ(lorvane_cost_text(s.s), decimal(u128{maxWeight} * 3 + 5));
    uint64_t high = 0, low = 0;
    ASSERT_EQ(lorvane_cost(s.s, &high, &low), 0);
    // The optimum equals 2^64 + 2^63 + 2, so the high word is 1 and the low word holds the rest.
    EXPECT_EQ(high, 1u);
    // The bound proved is the optimum.
    ASSERT_EQ(lorvane_lower_bound(s.s, &high, &low), 0);
    EXPECT_EQ(decimal(static_cast<u128>(high) << 64 | low), decimal(u128{maxWeight} * 3 + 5));
}

// Without assumptions the optimum is 1: x1 and x3 true, x2 false, and only {-3} fails. Assuming -1
// forces x2 true and costs 4 + 2 = 6.
TEST(ApiTable, AssumptionsHoldForOneSolveOnly) {
    const Instance instance = fromClauses(3, {{{1, 2}, 0}, {{-1, 3}, 0}, {{1}, 4}, {{-3}, 1}, {{-2}, 2}});
    Solver s;
    addInstance(s.s, instance);
    // Both assumptions together falsify the hard clause {1, 2}. The solver must get over this
    // answer, since the next call expects an optimum from the same solver.
    expectProvenAnswer(s.s, instance, {-1, -2});  // infeasible
    expectProvenAnswer(s.s, instance);            // the assumptions are gone
    expectProvenAnswer(s.s, instance, {-1});      // a feasible one: a dearer optimum
    // The literal 2 is given twice on purpose: a repeated assumption must count as one. The
    // optimum is 6 here as well, because -3 forces x1 false through {-1, 3}.
    expectProvenAnswer(s.s, instance, {2, 2, -3});
}

TEST(ApiTable, ClausesAddedAfterASolve) {
    // All three variables true cost 0 at first. The added clauses then allow fewer of them at
    // once, and the optimum goes 3, 3, 5, 5, 5.
    Instance instance = fromClauses(3, {{{1}, 4}, {{2}, 3}, {{3}, 2}});
    Solver s;
    addInstance(s.s, instance);
    expectProvenAnswer(s.s, instance);
    const std::vector<Clause> more = {{{-1, -2}, 0}, {{-2, -3}, 0}, {{-1, -3}, 0}, {{-1, -2, -3}, 5}, {{5}, 1}};
    for (const Clause& clause : more) {
        instance.clauses.push_back(clause);
        // Five variables are set before any clause mentions 5. That is harmless, as the solver's
        // count is compared with largestVariable and the assignment is padded with false.
        instance.variables = 5;
        addInstance(s.s, fromClauses(5, {clause}));
        expectProvenAnswer(s.s, instance);
    }
    // Variable 4 appears in no clause but is counted, because the count follows the largest number
    // used.
    EXPECT_EQ(lorvane_num_variables(s.s), 5u);
}

TEST(ApiTable, ImproveCallbackSeesEachBetterAssignment) {
    std::mt19937_64 random(7);
    const Instance instance = randomInstance(random, 60, 400, 0.0, Weights::small);
    // The callback is a plain function pointer and can capture nothing, so all it needs travels
    // through this struct by the data pointer. It is declared before the solver and so outlives
    // it.
    struct Seen {
        lorvane* s;
        const Instance* instance;
        std::vector<u128> costs;
        bool consistent = true;
    } seen{nullptr, &instance, {}, true};
    Solver s;
    seen.s = s.s;
    addInstance(s.s, instance);
    lorvane_set_improve(
        s.s,
        [](void* data, uint64_t high, uint64_t low) {
            Seen* seen = static_cast<Seen*>(data);
            // The assignment must be readable from inside the callback, while lorvane_solve is
            // still running, and must already be the one the reported cost belongs to.
            const uint8_t* values = lorvane_assignment(seen->s);
            if (values == nullptr) {
                seen->consistent = false;
                return;
            }
            const std::vector<uint8_t> copy(values, values + seen->instance->variables);
            const std::optional<u128> cost = costOf(*seen->instance, copy);
            const u128 reported = static_cast<u128>(high) << 64 | low;
            // Once false, the flag stays false, so one bad call among many is still seen after the
            // solve. Testing cost first avoids reading the value of an infeasible assignment.
            seen->consistent = seen->consistent && cost && *cost == reported && lorvane_value(seen->s, 1) == copy[0];
            seen->costs.push_back(reported);
        },
        &seen);
    ASSERT_EQ(lorvane_set_seed(s.s, 3), 0);
    ASSERT_EQ(lorvane_set_max_tries(s.s, 4), 0);
    ASSERT_EQ(lorvane_set_max_flips(s.s, 20000), 0);
    const lorvane_status status = lorvane_solve(s.s);
    ASSERT_TRUE(status == LORVANE_SATISFIABLE || status == LORVANE_OPTIMUM) << status << " " << lorvane_error(s.s);
    EXPECT_TRUE(seen.consistent);
    ASSERT_FALSE(seen.costs.empty());
    // Costs must fall strictly over the whole solve: a new try that reaches a cost no better than
    // an earlier try's must not be reported.
    for (size_t i = 1; i < seen.costs.size(); ++i) EXPECT_LT(seen.costs[i], seen.costs[i - 1]);
    // The last reported cost is the final one, so no improvement may go unreported.
    EXPECT_EQ(reportedCost(s.s), std::optional<u128>(seen.costs.back()));
    expectConsistentResult(s.s, instance);
    lorvane_statistics statistics{};
    ASSERT_EQ(lorvane_get_statistics(s.s, &statistics), 0);
    // The limit is an upper bound; a solve may end after fewer tries.
    EXPECT_LE(statistics.tries, 4u);
    EXPECT_GT(statistics.flips, 0u);
}

// An instance whose every assignment is feasible and whose optimum is
// neither 0 nor quick to prove: 3-literal soft clauses over many variables.
Instance largeSoftInstance(uint64_t seed) {
    std::mt19937_64 random(seed);
    Instance instance;
    instance.variables = 400;
    // Ten clauses per variable. A random assignment falsifies a clause of three distinct variables
    // with probability 1/8, so about 500 of the 4000 fail at the start.
    for (int i = 0; i < 4000; ++i) {
        Clause clause{{}, 1};
        for (int k = 0; k < 3; ++k) {
            const int32_t variable = static_cast<int32_t>(1 + random() % instance.variables);
            clause.literals.push_back(random() % 2 ? variable : -variable);
        }
        instance.clauses.push_back(clause);
    }
    return instance;
}

// Hard clauses that take the search a while: random 3-SAT near its threshold.
Instance hardClausesInstance() {
    std::mt19937_64 random(11);
    Instance instance;
    instance.variables = 500;
    // 2100 clauses over 500 variables are 4.2 per variable; random 3-SAT turns from mostly
    // satisfiable to mostly unsatisfiable at about 4.27.
    for (int i = 0; i < 2100; ++i) {
        Clause clause{{}, 0};
        for (int k = 0; k < 3; ++k) {
            const int32_t variable = static_cast<int32_t>(1 + random() % instance.variables);
            clause.literals.push_back(random() % 2 ? variable : -variable);
        }
        instance.clauses.push_back(clause);
    }
    // One soft clause, so any feasible assignment costs 0 or 1.
    instance.clauses.push_back({{1}, 1});
    return instance;
}

TEST(ApiTable, StopAtOnceAndAfterAFirstModel) {
    const Instance hard = hardClausesInstance();
    {
        Solver s;  // an interrupt with no solve running ends the next one at once
        addInstance(s.s, hard);
        lorvane_interrupt(s.s);
        EXPECT_EQ(lorvane_solve(s.s), LORVANE_UNKNOWN);
        EXPECT_EQ(lorvane_assignment(s.s), nullptr);
    }
    {
        Solver s;  // a terminate request at the first poll
        addInstance(s.s, hard);
        lorvane_set_terminate(s.s, [](void*) { return 1; }, nullptr);
        EXPECT_EQ(lorvane_solve(s.s), LORVANE_UNKNOWN);
    }
    {
        // Stopped as soon as the first assignment is stored: feasible, and
        // not proven optimal.
        const Instance instance = largeSoftInstance(5);
        Solver s;
        addInstance(s.s, instance);
        // Set by the improve callback and read by the terminate callback. Being atomic, it works
        // even if the two are called from different threads.
        std::atomic<bool> improved{false};
        lorvane_set_improve(
            s.s, [](void* data, uint64_t, uint64_t) { static_cast<std::atomic<bool>*>(data)->store(true); }, &improved);
        lorvane_set_terminate(
            s.s, [](void* data) { return static_cast<std::atomic<bool>*>(data)->load() ? 1 : 0; }, &improved);
        // A stop request after a model exists must keep that model and report it as satisfiable;
        // in the two blocks above there is no model yet and the answer is unknown.
        ASSERT_EQ(lorvane_solve(s.s), LORVANE_SATISFIABLE);
        expectConsistentResult(s.s, instance);
    }
}

// A stop met in the set-up (the instance built, the search's memory
// planned) ends the solve there, before any flip: UNKNOWN with no
// assignment and no error, and the terminate callback is not called again.
// 200k clauses: the set-up polls, and the run's memory is freed after the
// solve returns; the next solve and lorvane_free wait for that.
TEST(ApiTable, StopInTheSetUpEndsBeforeAnyFlip) {
    std::mt19937_64 random(28);
    const Instance instance = randomInstance(random, 50000, 200000, 0, Weights::small);
    struct Stop {
        int polls = 0;
        int stopAt = 1;
    };
    for (int complete = 0; complete < 2; ++complete) {
        SCOPED_TRACE(complete ? "with the companion" : "local search alone");
        Solver s;
        addInstance(s.s, instance);
        ASSERT_EQ(lorvane_set_complete(s.s, complete), 0);
        ASSERT_EQ(lorvane_set_seed(s.s, 3), 0);
        Stop stop;
        lorvane_set_terminate(
            s.s, [](void* d) { Stop* t = static_cast<Stop*>(d); return ++t->polls >= t->stopAt ? 1 : 0; }, &stop);
        for (int stopAt : {1, 3}) {
            stop = {0, stopAt};
            EXPECT_EQ(lorvane_solve(s.s), LORVANE_UNKNOWN) << stopAt;
            EXPECT_EQ(stop.polls, stopAt);
            EXPECT_EQ(lorvane_error_kind_of(s.s), LORVANE_ERROR_NONE) << lorvane_error(s.s);
            EXPECT_EQ(lorvane_assignment(s.s), nullptr);
            lorvane_statistics statistics;
            ASSERT_EQ(lorvane_get_statistics(s.s, &statistics), 0);
            EXPECT_EQ(statistics.flips + statistics.hard_flips, 0u) << stopAt;
        }
        // Right after: a limited solve of the same solver (the last one's
        // memory is still being freed) gives a whole result.
        lorvane_set_terminate(s.s, nullptr, nullptr);
        ASSERT_EQ(lorvane_set_max_tries(s.s, 1), 0);
        ASSERT_EQ(lorvane_set_max_flips(s.s, 100000), 0);
        const lorvane_status status = lorvane_solve(s.s);
        ASSERT_TRUE(status == LORVANE_SATISFIABLE || status == LORVANE_OPTIMUM) << lorvane_error(s.s);
        expectConsistentResult(s.s, instance);
    }
}

// The search's own passes before its first flip (its clause order, the
// decimation's start assignment, the state of it) poll too: a stop at any
// poll before the first flip ends the solve right there, UNKNOWN, the
// callback not called again.
TEST(ApiTable, EveryPollBeforeTheFirstFlipEndsTheSolve) {
    std::mt19937_64 random(29);
    const Instance instance = randomInstance(random, 50000, 200000, 0.3, Weights::small);
    struct Stop {
        lorvane* s = nullptr;
        int polls = 0;
        int stopAt = 0;          // 0: never
        int beforeFlips = 0;     // polls made while no flip was
    };
    auto poll = [](void* d) {
        Stop* t = static_cast<Stop*>(d);
        lorvane_statistics statistics;
        lorvane_get_statistics(t->s, &statistics);
        ++t->polls;
        if (statistics.flips + statistics.hard_flips == 0) t->beforeFlips = t->polls;
        return t->stopAt != 0 && t->polls >= t->stopAt ? 1 : 0;
    };
    for (int complete = 0; complete < 2; ++complete) {
        SCOPED_TRACE(complete ? "with the companion" : "local search alone");
        Solver s;
        addInstance(s.s, instance);
        ASSERT_EQ(lorvane_set_complete(s.s, complete), 0);
        ASSERT_EQ(lorvane_set_seed(s.s, 5), 0);
        ASSERT_EQ(lorvane_set_max_tries(s.s, 1), 0);
        ASSERT_EQ(lorvane_set_max_flips(s.s, 3000), 0);
        Stop stop;
        stop.s = s.s;
        lorvane_set_terminate(s.s, poll, &stop);
        ASSERT_NE(lorvane_solve(s.s), LORVANE_ERROR);
        // The set-up's and the search's passes: at least one poll per 16384
        // clauses of each of several passes.
        const int beforeFlips = stop.beforeFlips;
        EXPECT_GE(beforeFlips, 60);
        for (int stopAt = 1; stopAt <= beforeFlips; stopAt += 1 + beforeFlips / 25) {
            stop.polls = 0;
            stop.stopAt = stopAt;
            EXPECT_EQ(lorvane_solve(s.s), LORVANE_UNKNOWN) << stopAt;
            EXPECT_EQ(stop.polls, stopAt);
            EXPECT_EQ(lorvane_assignment(s.s), nullptr);
            lorvane_statistics statistics;
            ASSERT_EQ(lorvane_get_statistics(s.s, &statistics), 0);
            EXPECT_EQ(statistics.flips + statistics.hard_flips, 0u) << stopAt;
        }
    }
}

TEST(ApiTable, WrongUseFailsWithAMessage) {
    Solver s;
    // A 0 inside the literals must be refused and not taken as the end of the clause: the variable
    // count checked below would be 1 if the leading 1 had been kept.
    const int32_t zero[] = {1, 0};
    // INT32_MIN has no negation in 32 bits, so no variable number can be derived from it.
    const int32_t smallest[] = {INT32_MIN};
    EXPECT_NE(lorvane_add_hard(s.s, zero, 2), 0);
    EXPECT_STRNE(lorvane_error(s.s), "");
    EXPECT_NE(lorvane_add_hard(s.s, smallest, 1), 0);
    EXPECT_NE(lorvane_add_soft(s.s, zero, 2, 1), 0);
    const int32_t one[] = {1};
    EXPECT_NE(lorvane_add_soft(s.s, one, 1, 0), 0);
    // This is 2^63, which fits the parameter's type, so the refusal has to come from a range
    // check.
    EXPECT_NE(lorvane_add_soft(s.s, one, 1, maxWeight + 1), 0);
    EXPECT_NE(lorvane_assume(s.s, 0), 0);
    EXPECT_NE(lorvane_assume(s.s, INT32_MIN), 0);
    EXPECT_NE(lorvane_set_time_limit(s.s, -1), 0);
    // NaN compares false with everything, so a test for negative values alone would let it
    // through.
    EXPECT_NE(lorvane_set_time_limit(s.s, std::nan("")), 0);
    EXPECT_NE(lorvane_set_max_flips_factor(s.s, -1), 0);
    // Nothing was added by the failed calls, and there is no result yet.
    EXPECT_EQ(lorvane_num_variables(s.s), 0u);
    uint64_t high = 0, low = 0;
    EXPECT_NE(lorvane_cost(s.s, &high, &low), 0);
    EXPECT_EQ(lorvane_assignment(s.s), nullptr);
    // Variables start at 1, so 0 is out of range just as a number past the end is.
    EXPECT_EQ(lorvane_value(s.s, 0), -1);
    // The solver still works.
    ASSERT_EQ(lorvane_add_soft(s.s, one, 1, maxWeight), 0);
    EXPECT_EQ(lorvane_solve(s.s), LORVANE_OPTIMUM);
    EXPECT_EQ(lorvane_value(s.s, 2), -1);
    lorvane_free(nullptr);
}

std::string writeTemp(const std::string& text) {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal. The caller removes the file.
    char path[] = "/tmp/lorvane-test-api-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        // A short write would leave a cut-off file and confuse the parse checks later, so the full
        // length is required.
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    return path;
}

TEST(ApiTable, ReadFilesAndTheirErrors) {
    Solver s;
    const std::string missing = "/nonexistent/lorvane-missing.wcnf";
    EXPECT_NE(lorvane_read(s.s, missing.c_str(), 0), 0);
    EXPECT_NE(std::string(lorvane_error(s.s)).find(missing), std::string::npos) << lorvane_error(s.s);

    // Two hard clauses, then {1} of weight 3 and {2} of weight 1: a leading h marks a hard clause,
    // any other leading number is the weight, and 0 ends the clause.
    const std::string good = writeTemp("c a comment\nh 1 2 0\nh -1 -2 0\n3 1 0\n1 2 0\n");
    ASSERT_EQ(lorvane_read(s.s, good.c_str(), 0), 0) << lorvane_error(s.s);
    EXPECT_EQ(lorvane_num_variables(s.s), 2u);

    // A syntax error on line 3: the message names the line, and nothing of
    // the file is added (its variable 9 included).
    const std::string bad = writeTemp("h 9 1 0\n5 -9 0\nh 1 x 0\n");
    EXPECT_NE(lorvane_read(s.s, bad.c_str(), 0), 0);
    const std::string message = lorvane_error(s.s);
    EXPECT_NE(message.find("line 3"), std::string::npos) << message;
    EXPECT_NE(message.find(bad), std::string::npos) << message;
    EXPECT_EQ(lorvane_num_variables(s.s), 2u);

    // The older format, read with the last argument 1. The header's 10 is the weight that marks a
    // clause as hard, so only {3}, of weight 1, is soft. Reading adds to the solver's clauses and
    // doesn't replace those of the first file.
    const std::string old = writeTemp("p wcnf 3 3 10\n10 1 2 0\n10 -1 -2 0\n1 3 0\n");
    ASSERT_EQ(lorvane_read(s.s, old.c_str(), 1), 0) << lorvane_error(s.s);
    EXPECT_EQ(lorvane_num_variables(s.s), 3u);
    // Both files' clauses: the optimum is 1 (x1 true, x2 false, x3 true).
    const Instance instance = fromClauses(3, {{{1, 2}, 0}, {{-1, -2}, 0}, {{1}, 3}, {{2}, 1}, {{1, 2}, 0}, {{-1, -2}, 0}, {{3}, 1}});
    // This also shows that the rejected file left nothing behind, since the solver must have
    // exactly three variables and the optimum of these seven clauses.
    expectProvenAnswer(s.s, instance);
    EXPECT_EQ(reportedCost(s.s), std::optional<u128>(1));
    for (const std::string& path : {good, bad, old}) std::remove(path.c_str());
}

// ---- random instances against the brute force ----

TEST(ApiRandom, ProvenAnswersEqualTheBruteForce) {
    // A fixed seed makes the rounds repeat from run to run, so a failing round can be found again
    // by its number.
    std::mt19937_64 random(2024);
    for (int round = 0; round < 150; ++round) {
        // At most 12 variables, so the brute force tries no more than 4096 assignments a round.
        const uint32_t variables = 1 + static_cast<uint32_t>(random() % 12);
        const Weights weights = static_cast<Weights>(round % 3);
        // Every fourth round has no hard clauses and is certain to be feasible. As the weight kind
        // changes with a period of 3, all combinations come up within 12 rounds.
        const Instance instance = randomInstance(random, variables, 1 + random() % 30, round % 4 == 0 ? 0.0 : 0.3, weights);
        Solver s;
        addInstance(s.s, instance);
        ASSERT_EQ(lorvane_set_seed(s.s, static_cast<uint32_t>(round)), 0);
        // Adds the round number to failures reported inside the helper functions, which otherwise
        // show only the helper's own line.
        SCOPED_TRACE("round " + std::to_string(round));
        expectProvenAnswer(s.s, instance);
    }
}

// On a small instance the SAT side proves the optimum in a turn or two, so
// the local search's slices between its turns are a few flips per clause,
// not the tens of thousands a large instance gets (a slice of 100000 flips
// after the SAT side's first model was most of a small solve's time).
TEST(ApiRandom, SmallInstancesAreProvenWithinAFewThousandFlips) {
    std::mt19937_64 random(77);
    uint64_t most = 0;
    for (int round = 0; round < 60; ++round) {
        const uint32_t variables = 2 + static_cast<uint32_t>(random() % 11);
        const Instance instance = randomInstance(random, variables, 4 + random() % 30, 0.4, static_cast<Weights>(round % 3));
        Solver s;
        addInstance(s.s, instance);
        ASSERT_EQ(lorvane_set_seed(s.s, static_cast<uint32_t>(round)), 0);
        SCOPED_TRACE("round " + std::to_string(round));
        expectProvenAnswer(s.s, instance);
        lorvane_statistics statistics;
        ASSERT_EQ(lorvane_get_statistics(s.s, &statistics), 0);
        most = std::max(most, statistics.flips);
    }
    EXPECT_LE(most, 20000u);
}

TEST(ApiRandom, LocalSearchAloneGivesFeasibleAssignmentsOfTheirCost) {
    std::mt19937_64 random(99);
    for (int round = 0; round < 150; ++round) {
        const uint32_t variables = 1 + static_cast<uint32_t>(random() % 12);
        const Instance instance = randomInstance(random, variables, 1 + random() % 30, 0.3, static_cast<Weights>(round % 3));
        Solver s;
        addInstance(s.s, instance);
        ASSERT_EQ(lorvane_set_seed(s.s, static_cast<uint32_t>(round)), 0);
        // Three tries of 500 flips, so the search may well miss the optimum; the test accepts any
        // feasible result whose cost is reported correctly.
        ASSERT_EQ(lorvane_set_max_tries(s.s, 3), 0);
        ASSERT_EQ(lorvane_set_max_flips(s.s, 500), 0);
        SCOPED_TRACE("round " + std::to_string(round));
        const lorvane_status status = lorvane_solve(s.s);
        const std::optional<u128> optimum = bruteOptimum(instance);
        // Finding nothing is allowed even when a feasible assignment exists, because the search
        // proves nothing by giving up.
        if (status == LORVANE_UNKNOWN) continue;
        if (status == LORVANE_UNSATISFIABLE) {
            EXPECT_FALSE(optimum.has_value());  // only an empty hard clause proves it here
            continue;
        }
        ASSERT_TRUE(status == LORVANE_SATISFIABLE || status == LORVANE_OPTIMUM) << status;
        ASSERT_TRUE(optimum.has_value());
        expectConsistentResult(s.s, instance);
        const u128 cost = reportedCost(s.s).value_or(0);
        EXPECT_GE(cost, *optimum);
        if (status == LORVANE_OPTIMUM) {
            EXPECT_EQ(cost, 0u);  // without a proof only cost 0 is optimal
        }
    }
}

TEST(ApiRandom, IncrementalSolvesWithClausesAndAssumptions) {
    std::mt19937_64 random(31);
    for (int sequence = 0; sequence < 25; ++sequence) {
        const uint32_t variables = 2 + static_cast<uint32_t>(random() % 11);
        Instance instance;
        // Starts at 0 and grows with the literals actually added, so it stays equal to the count
        // the solver keeps.
        instance.variables = 0;
        Solver s;
        ASSERT_EQ(lorvane_set_seed(s.s, static_cast<uint32_t>(sequence)), 0);
        for (int step = 0; step < 6; ++step) {
            const Instance more = randomInstance(random, variables, 1 + random() % 6, 0.25, static_cast<Weights>(step % 3));
            addInstance(s.s, more);
            for (const Clause& clause : more.clauses) {
                instance.clauses.push_back(clause);
                for (int32_t literal : clause.literals) instance.variables = std::max(instance.variables, variableOf(literal));
            }
            // With no variable mentioned yet the modulus below would be 0. Empty soft clauses
            // added in such a step remain in the model and count in later steps.
            if (instance.variables == 0) continue;
            std::vector<int32_t> assumptions;
            // Up to two assumptions, which may repeat or contradict each other; a contradiction
            // makes the brute force find nothing and the solver must answer unsatisfiable.
            for (size_t k = random() % 3; k > 0; --k) {
                const int32_t variable = static_cast<int32_t>(1 + random() % instance.variables);
                assumptions.push_back(random() % 2 ? variable : -variable);
            }
            SCOPED_TRACE("sequence " + std::to_string(sequence) + " step " + std::to_string(step));
            expectProvenAnswer(s.s, instance, assumptions);
        }
    }
}

// ---- IPAMIR ----

struct Ipamir {
    void* s = ipamir_init();
    Ipamir() { EXPECT_NE(s, nullptr); }
    ~Ipamir() { ipamir_release(s); }
    Ipamir(const Ipamir&) = delete;
    Ipamir& operator=(const Ipamir&) = delete;
    void hard(std::initializer_list<int32_t> literals) {
        for (int32_t literal : literals) ipamir_add_hard(s, literal);
        ipamir_add_hard(s, 0);
    }
    // Each clause of instance as a hard clause with a blocking literal of
    // its own (the variables after the instance's), each blocking literal
    // soft of weight 1: feasible at once, far from optimal. Returns the last
    // blocking literal.
    int32_t blockedClauses(const Instance& instance) {
        int32_t blocking = static_cast<int32_t>(instance.variables);
        for (const Clause& clause : instance.clauses) {
            for (int32_t literal : clause.literals) ipamir_add_hard(s, literal);
            ipamir_add_hard(s, ++blocking);
            ipamir_add_hard(s, 0);
            ipamir_add_soft_lit(s, blocking, 1);
        }
        return blocking;
    }
};

// What the IPAMIR calls describe: hard clauses and soft literals (a cost
// when true), kept by the test to be brute-forced.
struct IpamirModel {
    uint32_t variables = 0;
    std::vector<std::vector<int32_t>> hard;
    // The sign is opposite to a soft clause: the weight is paid when the literal is true. Both v
    // and -v can have an entry of their own.
    std::vector<std::pair<int32_t, uint64_t>> soft;  // the latest weight per literal

    // Each clause goes to the solver and into the model in the same call; one added by other means
    // would make the two disagree.
    void addHard(Ipamir& solver, const std::vector<int32_t>& clause) {
        for (int32_t literal : clause) {
            ipamir_add_hard(solver.s, literal);
            variables = std::max(variables, variableOf(literal));
        }
        ipamir_add_hard(solver.s, 0);
        hard.push_back(clause);
    }
    void addSoft(Ipamir& solver, int32_t literal, uint64_t weight) {
        ipamir_add_soft_lit(solver.s, literal, weight);
        variables = std::max(variables, variableOf(literal));
        for (auto& entry : soft)
            if (entry.first == literal) {
                // A repeated declaration replaces the weight and doesn't add to it. A weight of 0
                // keeps the entry, so the literal can get a cost again later.
                entry.second = weight;
                return;
            }
        soft.emplace_back(literal, weight);
    }
    Instance instance() const {
        Instance result;
        result.variables = variables;
        for (const auto& clause : hard) result.clauses.push_back({clause, 0});
        // Paying when a literal is true equals a soft clause of its negation: literal 2 with
        // weight 3 becomes {-2} of weight 3. Weights of 0 must be left out, because Clause reads 0
        // as hard.
        for (const auto& [literal, weight] : soft)
            if (weight != 0) result.clauses.push_back({{-literal}, weight});
        return result;
    }
};

// Solves and compares with the brute force: 30 with the optimum (up to
// 2^64 - 1, saturated above) and a model that has it, or 20.
void expectIpamirAnswer(Ipamir& solver, const IpamirModel& model, const std::vector<int32_t>& assumptions) {
    for (int32_t literal : assumptions) ipamir_assume(solver.s, literal);
    const int code = ipamir_solve(solver.s);
    Instance instance = model.instance();
    // An assumption may name a variable the model doesn't have. The brute force needs it in its
    // range, or holds would read past the end of the values.
    for (int32_t literal : assumptions) instance.variables = std::max(instance.variables, variableOf(literal));
    const std::optional<u128> optimum = bruteOptimum(instance, assumptions);
    if (!optimum) {
        EXPECT_EQ(code, 20);
        return;
    }
    ASSERT_EQ(code, 30);
    // The brute force works in 128 bits, while ipamir_val_obj returns 64, so larger sums are
    // expected as UINT64_MAX.
    const uint64_t saturated = *optimum > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(*optimum);
    EXPECT_EQ(ipamir_val_obj(solver.s), saturated);
    std::vector<uint8_t> values(instance.variables, 0);
    for (uint32_t v = 1; v <= instance.variables; ++v) {
        const int32_t literal = static_cast<int32_t>(v);
        const int32_t value = ipamir_val_lit(solver.s, literal);
        // The value is the literal itself, its negation, or 0 when it doesn't matter; nothing else
        // is allowed.
        ASSERT_TRUE(value == literal || value == -literal || value == 0) << value;
        EXPECT_EQ(ipamir_val_lit(solver.s, -literal), value);  // -lit true gives -lit, false gives lit
        values[v - 1] = value == literal;
    }
    // A variable whose value "does not matter" is false above; the cost must
    // hold with it either way, so checking one choice is enough for a
    // variable that nothing mentions.
    const std::optional<u128> cost = costOf(instance, values, assumptions);
    ASSERT_TRUE(cost.has_value()) << "infeasible model";
    // Compared with the unsaturated optimum, so the model itself must be optimal even where the
    // reported objective is capped.
    EXPECT_EQ(decimal(*cost), decimal(*optimum));
}

TEST(IpamirTable, CodesAndModels) {
    {
        Ipamir solver;  // empty
        EXPECT_EQ(ipamir_solve(solver.s), 30);
        EXPECT_EQ(ipamir_val_obj(solver.s), 0u);
        EXPECT_EQ(ipamir_val_lit(solver.s, 3), 0);  // never mentioned
    }
    {
        Ipamir solver;
        IpamirModel model;
        model.addHard(solver, {1, 2});
        model.addHard(solver, {-1, -2});
        model.addSoft(solver, 1, 5);
        model.addSoft(solver, 2, 3);
        // Exactly one of x1 and x2 is true, at a cost of 5 or 3, so the optimum is 3.
        expectIpamirAnswer(solver, model, {});
        EXPECT_EQ(ipamir_val_obj(solver.s), 3u);
        EXPECT_EQ(ipamir_val_lit(solver.s, 1000), 0);
        expectIpamirAnswer(solver, model, {1, 2});  // infeasible: 20
        expectIpamirAnswer(solver, model, {});      // assumptions gone: 30
        expectIpamirAnswer(solver, model, {1});
        EXPECT_EQ(ipamir_val_obj(solver.s), 5u);
        // A repeated declaration changes the weight, down and up.
        model.addSoft(solver, 2, 9);
        expectIpamirAnswer(solver, model, {});
        EXPECT_EQ(ipamir_val_obj(solver.s), 5u);
        // Now x1 costs 1 and x2 costs 9. A solver that kept x1's former weight of 5 would report 5
        // here.
        model.addSoft(solver, 1, 1);
        expectIpamirAnswer(solver, model, {});
        EXPECT_EQ(ipamir_val_obj(solver.s), 1u);
        model.addSoft(solver, 1, 0);
        expectIpamirAnswer(solver, model, {});
        EXPECT_EQ(ipamir_val_obj(solver.s), 0u);
        // Clauses after a solve.
        model.addHard(solver, {2});
        expectIpamirAnswer(solver, model, {});
        EXPECT_EQ(ipamir_val_obj(solver.s), 9u);
        // With {2} already added this makes the hard clauses contradict each other for good, so
        // the change of a weight below can't bring back an optimum.
        model.addHard(solver, {-2});
        expectIpamirAnswer(solver, model, {});
        model.addSoft(solver, 2, 1);
        expectIpamirAnswer(solver, model, {});
    }
    {
        // Assumed variables that nothing else mentions: agree or conflict.
        Ipamir solver;
        IpamirModel model;
        model.addSoft(solver, 1, 2);
        expectIpamirAnswer(solver, model, {7, -1});
        EXPECT_EQ(ipamir_val_lit(solver.s, 7), 7);
        EXPECT_EQ(ipamir_val_lit(solver.s, -7), 7);
        // 7 and -7 can't both hold, so the answer is 20 although no clause mentions the variable;
        // the next solve must be free of both.
        expectIpamirAnswer(solver, model, {7, -7});
        expectIpamirAnswer(solver, model, {1});
        EXPECT_EQ(ipamir_val_obj(solver.s), 2u);
    }
}

TEST(IpamirTable, HeavyWeightsSaturateTheObjective) {
    Ipamir solver;
    IpamirModel model;
    model.addHard(solver, {1, 2});
    // The IPAMIR call takes the full 64-bit range, twice what lorvane_add_soft accepts for one
    // clause.
    model.addSoft(solver, 1, UINT64_MAX);
    model.addSoft(solver, 2, UINT64_MAX - 1);
    // The cheaper choice is x2 true and x1 false. The two weights differ by 1, so any rounding of
    // them could pick the wrong variable.
    expectIpamirAnswer(solver, model, {});
    EXPECT_EQ(ipamir_val_obj(solver.s), UINT64_MAX - 1);
    EXPECT_EQ(ipamir_val_lit(solver.s, 1), -1);
    expectIpamirAnswer(solver, model, {1, 2});  // 2^65 - 3: saturated
    EXPECT_EQ(ipamir_val_obj(solver.s), UINT64_MAX);
    model.addSoft(solver, 2, maxWeight);
    // The weight is paid when x3 is false. Together with the assumptions all three weights fall
    // due: 2^64 - 1 plus twice 2^63 - 1 is again 2^65 - 3, and the objective saturates.
    model.addSoft(solver, -3, maxWeight);
    expectIpamirAnswer(solver, model, {1, 2, -3});
}

TEST(IpamirTable, TerminateAtOnceAndAfterAFirstModel) {
    // The first poll stops the solve at once; then a solve is stopped half a
    // second after its first poll, long after its first model and long
    // before it could prove this optimum.
    struct Polls {
        bool atOnce = true;
        bool started = false;
        std::chrono::steady_clock::time_point first;
    };
    auto stop = [](void* data) {
        Polls* polls = static_cast<Polls*>(data);
        if (polls->atOnce) return 1;
        const auto now = std::chrono::steady_clock::now();
        if (!polls->started) {
            polls->started = true;
            polls->first = now;
        }
        return now - polls->first > std::chrono::milliseconds(500) ? 1 : 0;
    };
    // Feasible at once (every blocking literal true), far from optimal.
    const Instance instance = largeSoftInstance(9);
    Ipamir solver;
    int32_t blocking = solver.blockedClauses(instance);
    Polls polls;
    ipamir_set_terminate(solver.s, &polls, stop);
    EXPECT_EQ(ipamir_solve(solver.s), 0);
    EXPECT_EQ(ipamir_val_obj(solver.s), 0u);
    EXPECT_EQ(ipamir_val_lit(solver.s, 1), 0);

    polls.atOnce = false;
    ASSERT_EQ(ipamir_solve(solver.s), 10);
    uint64_t cost = 0;
    for (int32_t b = static_cast<int32_t>(instance.variables) + 1; b <= blocking; ++b) cost += ipamir_val_lit(solver.s, b) == b;
    EXPECT_EQ(ipamir_val_obj(solver.s), cost);
    // Every hard clause holds in the model.
    blocking = static_cast<int32_t>(instance.variables);
    for (const Clause& clause : instance.clauses) {
        ++blocking;
        bool satisfied = ipamir_val_lit(solver.s, blocking) == blocking;
        for (int32_t literal : clause.literals) satisfied = satisfied || ipamir_val_lit(solver.s, literal) == literal;
        EXPECT_TRUE(satisfied);
    }
    // Without the request the solve must prove its answer.
    ipamir_set_terminate(solver.s, nullptr, nullptr);
    Ipamir small;
    small.hard({1, 2});
    ipamir_add_soft_lit(small.s, 1, 1);
    ipamir_add_soft_lit(small.s, 2, 1);
    EXPECT_EQ(ipamir_solve(small.s), 30);
    EXPECT_EQ(ipamir_val_obj(small.s), 1u);
}

// A stop is met at the first poll that asks for it (counted in polls, not
// time): a solve whose terminate says stop from its k-th call on makes at
// most one call more. And polls come often enough for that to be prompt: at
// least one per 2048 flips of the local search and per two conflicts of the
// SAT side.
TEST(IpamirTable, TerminateActsAtTheFirstPollThatAsks) {
    struct Polls {
        uint64_t calls = 0;
        uint64_t stopAt = UINT64_MAX;
    };
    auto poll = [](void* data) {
        Polls* polls = static_cast<Polls*>(data);
        return ++polls->calls >= polls->stopAt ? 1 : 0;
    };
    const Instance instance = largeSoftInstance(9);
    for (uint64_t stopAt : {1, 2, 50, 400, 5000}) {
        SCOPED_TRACE("stop at poll " + std::to_string(stopAt));
        Ipamir solver;
        solver.blockedClauses(instance);
        Polls polls;
        polls.stopAt = stopAt;
        ipamir_set_terminate(solver.s, &polls, poll);
        const int code = ipamir_solve(solver.s);
        EXPECT_TRUE(code == 0 || code == 10) << code;
        EXPECT_GE(polls.calls, stopAt);
        EXPECT_LE(polls.calls, stopAt + 1);
    }
    // How often the search polls: the C interface's counters against the calls.
    Solver s;
    addInstance(s.s, instance);
    ASSERT_EQ(lorvane_set_seed(s.s, 1), 0);
    ASSERT_EQ(lorvane_set_complete(s.s, 1), 0);
    ASSERT_EQ(lorvane_set_max_tries(s.s, 2), 0);
    ASSERT_EQ(lorvane_set_max_flips(s.s, 200000), 0);
    Polls polls;
    lorvane_set_terminate(s.s, poll, &polls);
    ASSERT_NE(lorvane_solve(s.s), LORVANE_ERROR);
    lorvane_statistics statistics;
    ASSERT_EQ(lorvane_get_statistics(s.s, &statistics), 0);
    EXPECT_GT(statistics.flips, 0u);
    EXPECT_GE(polls.calls, statistics.flips / 2048 + statistics.sat_conflicts / 2)
        << statistics.flips << " flips, " << statistics.sat_conflicts << " conflicts";
}

TEST(IpamirTable, WrongUseGivesFortyAndNeverCrashes) {
    // A null solver.
    ipamir_add_hard(nullptr, 1);
    ipamir_add_soft_lit(nullptr, 1, 1);
    ipamir_assume(nullptr, 1);
    ipamir_set_terminate(nullptr, nullptr, nullptr);
    EXPECT_EQ(ipamir_solve(nullptr), 40);
    EXPECT_EQ(ipamir_val_obj(nullptr), 0u);
    EXPECT_EQ(ipamir_val_lit(nullptr, 1), 0);
    ipamir_release(nullptr);
    {
        Ipamir solver;
        EXPECT_EQ(ipamir_val_lit(solver.s, 1), 0);  // before any solve
        EXPECT_EQ(ipamir_val_obj(solver.s), 0u);
        solver.hard({1, 2});
        ipamir_add_soft_lit(solver.s, 1, 2);
        ipamir_assume(solver.s, 0);  // the next solve only
        EXPECT_EQ(ipamir_solve(solver.s), 40);
        EXPECT_EQ(ipamir_val_lit(solver.s, 1), 0);
        // The refusal caused by the bad assumption ends with the solve that reported it, so the
        // same clauses give an optimum now.
        EXPECT_EQ(ipamir_solve(solver.s), 30);
        EXPECT_EQ(ipamir_val_lit(solver.s, 0), 0);
        EXPECT_EQ(ipamir_val_lit(solver.s, INT32_MIN), 0);
        ipamir_assume(solver.s, INT32_MIN);
        EXPECT_EQ(ipamir_solve(solver.s), 40);
        // A clause still open at the solve.
        ipamir_add_hard(solver.s, -2);
        EXPECT_EQ(ipamir_solve(solver.s), 40);
        ipamir_add_hard(solver.s, 0);
        EXPECT_EQ(ipamir_solve(solver.s), 30);
        EXPECT_EQ(ipamir_val_obj(solver.s), 2u);
    }
    {
        Ipamir solver;  // a clause that cannot be kept: every solve is refused
        ipamir_add_hard(solver.s, INT32_MIN);
        ipamir_add_hard(solver.s, 0);
        EXPECT_EQ(ipamir_solve(solver.s), 40);
        // Adding a valid clause afterwards doesn't lift the refusal, unlike the bad assumption
        // above, which is forgotten after one solve.
        solver.hard({1});
        EXPECT_EQ(ipamir_solve(solver.s), 40);
    }
    {
        Ipamir solver;
        // 0 names no variable, so the declaration can't be kept and the solve is refused.
        ipamir_add_soft_lit(solver.s, 0, 3);
        EXPECT_EQ(ipamir_solve(solver.s), 40);
    }
}

TEST(IpamirRandom, IncrementalSequencesEqualTheBruteForce) {
    std::mt19937_64 random(555);
    for (int sequence = 0; sequence < 30; ++sequence) {
        const uint32_t variables = 2 + static_cast<uint32_t>(random() % 11);
        const bool weighted = sequence % 2 == 1;
        Ipamir solver;
        IpamirModel model;
        SCOPED_TRACE("sequence " + std::to_string(sequence));
        for (int step = 0; step < 8; ++step) {
            for (size_t k = random() % 4; k > 0; --k) {
                std::vector<int32_t> clause;
                for (size_t n = 1 + random() % 3; n > 0; --n) {
                    const int32_t variable = static_cast<int32_t>(1 + random() % variables);
                    clause.push_back(random() % 2 ? variable : -variable);
                }
                model.addHard(solver, clause);
            }
            for (size_t k = random() % 4; k > 0; --k) {
                const int32_t variable = static_cast<int32_t>(1 + random() % variables);
                // One weight in five is the 64-bit maximum or a half or a third of it, so sums can
                // pass 64 bits and saturate. The others run from 0 to 9, where 0 takes away a cost
                // set before.
                const uint64_t weight = !weighted ? 1 : random() % 5 == 0 ? UINT64_MAX / (1 + random() % 3) : random() % 10;
                model.addSoft(solver, random() % 2 ? variable : -variable, weight);  // new, or a changed weight
            }
            std::vector<int32_t> assumptions;
            for (size_t k = random() % 3; k > 0; --k) {
                const int32_t variable = static_cast<int32_t>(1 + random() % variables);
                assumptions.push_back(random() % 2 ? variable : -variable);
            }
            SCOPED_TRACE("step " + std::to_string(step));
            // The solver isn't rebuilt between steps, so clauses, changed weights and dropped
            // assumptions must all carry over correctly through eight solves.
            expectIpamirAnswer(solver, model, assumptions);
        }
    }
}

// Each step makes one kind of change (hard clauses, a new soft literal, a
// raised weight, a lowered one down to 0, assumptions alone): the solver
// kept across the steps and a fresh one given the same calls reach the same
// optimum (the brute force's) at every step.
TEST(IpamirRandom, EveryKindOfChangeKeptAndFreshAgree) {
    std::mt19937_64 random(4242);
    for (int sequence = 0; sequence < 16; ++sequence) {
        const uint32_t variables = 3 + static_cast<uint32_t>(random() % 9);
        Ipamir kept;
        IpamirModel model;
        SCOPED_TRACE("sequence " + std::to_string(sequence));
        auto someLiteral = [&]() {
            const int32_t variable = static_cast<int32_t>(1 + random() % variables);
            return random() % 2 ? variable : -variable;
        };
        for (int step = 0; step < 10; ++step) {
            const int kind = step == 0 ? 0 : static_cast<int>(random() % 5);
            std::vector<int32_t> assumptions;
            if (kind == 0) {
                for (size_t k = 1 + random() % 3; k > 0; --k) {
                    std::vector<int32_t> clause;
                    for (size_t n = 1 + random() % 3; n > 0; --n) clause.push_back(someLiteral());
                    model.addHard(kept, clause);
                }
            } else if (kind == 1 || model.soft.empty()) {
                model.addSoft(kept, someLiteral(), 1 + random() % 9);
            } else if (kind == 2) {
                auto& [literal, weight] = model.soft[random() % model.soft.size()];
                model.addSoft(kept, literal, weight + 1 + random() % 5);
            } else if (kind == 3) {
                auto& [literal, weight] = model.soft[random() % model.soft.size()];
                model.addSoft(kept, literal, weight == 0 ? 0 : random() % weight);
            } else {
                for (size_t k = 1 + random() % 2; k > 0; --k) assumptions.push_back(someLiteral());
            }
            SCOPED_TRACE("step " + std::to_string(step) + ", change " + std::to_string(kind));
            expectIpamirAnswer(kept, model, assumptions);
            const uint64_t keptCost = ipamir_val_obj(kept.s);
            Ipamir fresh;
            IpamirModel freshModel;
            for (const auto& clause : model.hard) freshModel.addHard(fresh, clause);
            for (const auto& [literal, weight] : model.soft) freshModel.addSoft(fresh, literal, weight);
            expectIpamirAnswer(fresh, freshModel, assumptions);
            EXPECT_EQ(ipamir_val_obj(fresh.s), keptCost);
        }
    }
}

// ---- several solvers at once ----

struct Outcome {
    // Starts as an error, so a solver that couldn't be created shows up in the comparison and
    // isn't taken for an answer.
    lorvane_status status = LORVANE_ERROR;
    std::string cost;
    std::vector<uint8_t> values;
};

Outcome solveWithLimits(const Instance& instance, uint32_t seed, bool complete) {
    Outcome outcome;
    lorvane* s = lorvane_new();
    if (s == nullptr) return outcome;
    for (const Clause& clause : instance.clauses) {
        if (clause.weight == 0)
            lorvane_add_hard(s, clause.literals.data(), clause.literals.size());
        else
            lorvane_add_soft(s, clause.literals.data(), clause.literals.size(), clause.weight);
    }
    lorvane_set_seed(s, seed);
    // Limits are given in tries and flips and not in time, so the result depends on the seed and
    // not on how busy the machine is. The comparison between the two runs needs this.
    lorvane_set_max_tries(s, 3);
    lorvane_set_max_flips(s, 8000);
    lorvane_set_complete(s, complete ? 1 : 0);
    outcome.status = lorvane_solve(s);
    outcome.cost = lorvane_cost_text(s);
    // The values are copied before the solver is freed. Without an assignment the vector stays
    // empty.
    if (const uint8_t* values = lorvane_assignment(s)) outcome.values.assign(values, values + lorvane_num_variables(s));
    lorvane_free(s);
    return outcome;
}

TEST(ApiThreads, EightSolversAtOnceGiveTheirOneThreadResults) {
    constexpr int count = 8;
    // Feasible instances whose optimum the limits do not reach: 3-literal
    // clauses over 300 variables, a tenth of them hard.
    std::vector<Instance> instances;
    for (int i = 0; i < count; ++i) {
        std::mt19937_64 random(1000 + i);
        Instance instance;
        instance.variables = 300;
        for (int c = 0; c < 2000; ++c) {
            // Every tenth clause is hard. Instances with an even number have unit weights; the odd
            // ones have weights from 1 to 100 and are also the ones solved with the companion on.
            Clause clause{{}, c % 10 == 0 ? 0 : i % 2 == 0 ? 1 : 1 + random() % 100};
            for (int k = 0; k < 3; ++k) {
                const int32_t variable = static_cast<int32_t>(1 + random() % instance.variables);
                clause.literals.push_back(random() % 2 ? variable : -variable);
            }
            instance.clauses.push_back(clause);
        }
        instances.push_back(instance);
    }
    // Both vectors have their full size from the start, so each thread writes only its own element
    // and no lock is needed.
    std::vector<Outcome> alone(count), together(count);
    // The reference run, one solver after another. Seeds and settings must match those of the
    // threads below exactly.
    for (int i = 0; i < count; ++i) alone[i] = solveWithLimits(instances[i], 40 + i, i % 2 == 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] { together[i] = solveWithLimits(instances[i], 40 + i, i % 2 == 1); });
    // All threads must be joined before the results are read; they also hold references to the
    // vectors of this function.
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("solver " + std::to_string(i));
        ASSERT_EQ(alone[i].status, LORVANE_SATISFIABLE);
        EXPECT_EQ(together[i].status, alone[i].status);
        EXPECT_EQ(together[i].cost, alone[i].cost);
        // Compared as a plain condition, so a mismatch doesn't print 300 values.
        EXPECT_TRUE(together[i].values == alone[i].values);
        if (!alone[i].values.empty()) {
            // Equal results in both runs could still both be wrong, so the cost is also recomputed
            // from the clauses.
            const std::optional<u128> cost = costOf(instances[i], alone[i].values);
            ASSERT_TRUE(cost.has_value());
            EXPECT_EQ(decimal(*cost), alone[i].cost);
        }
    }
}

}  // namespace
