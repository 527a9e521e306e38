// The SAT side kept across the solves of one solver: sequences of changes
// (hard clauses, soft clauses new or repeated, raised weights, assumptions)
// solved one after the other, each answer against brute force; cores found
// under assumptions do not outlive their solve; exact costs past 2^64.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lorvane.h"

namespace {

struct Clause {
    std::vector<int32_t> literals;
    uint64_t weight;  // 0: hard
};

// The instance as the test knows it, and its brute force.
struct Model {
    uint32_t variables = 0;
    std::vector<Clause> clauses;

    static bool holds(const Clause& c, uint64_t bits) {
        for (int32_t l : c.literals) {
            const bool value = (bits >> (std::abs(l) - 1)) & 1;
            if (value == (l > 0)) return true;
        }
        return false;
    }
    // The cost of an assignment (bit v - 1 for variable v); false when it
    // falsifies a hard clause or an assumption.
    bool cost(uint64_t bits, const std::vector<int32_t>& assumptions, unsigned __int128* sum) const {
        *sum = 0;
        for (int32_t a : assumptions)
            if (((bits >> (std::abs(a) - 1)) & 1) != (a > 0 ? 1u : 0u)) return false;
        for (const Clause& c : clauses) {
            if (holds(c, bits)) continue;
            if (c.weight == 0) return false;
            *sum += c.weight;
        }
        return true;
    }
    // The optimum under the assumptions; false when there is no model.
    bool optimum(const std::vector<int32_t>& assumptions, unsigned __int128* best) const {
        bool found = false;
        uint32_t width = variables;  // assumptions may name variables no clause does
        for (int32_t a : assumptions) width = std::max<uint32_t>(width, static_cast<uint32_t>(std::abs(a)));
        for (uint64_t bits = 0; bits < (uint64_t{1} << width); ++bits) {
            unsigned __int128 sum;
            if (cost(bits, assumptions, &sum) && (!found || sum < *best)) {
                *best = sum;
                found = true;
            }
        }
        return found;
    }
};

struct Solver {
    lorvane* s = lorvane_new();
    ~Solver() { lorvane_free(s); }
};

void add(lorvane* s, Model& m, std::vector<int32_t> literals, uint64_t weight) {
    for (int32_t l : literals) m.variables = std::max<uint32_t>(m.variables, static_cast<uint32_t>(std::abs(l)));
    if (weight == 0)
        ASSERT_EQ(lorvane_add_hard(s, literals.data(), literals.size()), 0);
    else
        ASSERT_EQ(lorvane_add_soft(s, literals.data(), literals.size(), weight), 0);
    m.clauses.push_back({std::move(literals), weight});
}

unsigned __int128 costOf(lorvane* s) {
    uint64_t high = 0, low = 0;
    EXPECT_EQ(lorvane_cost(s, &high, &low), 0);
    return static_cast<unsigned __int128>(high) << 64 | low;
}

unsigned __int128 lowerBoundOf(lorvane* s) {
    uint64_t high = 0, low = 0;
    EXPECT_EQ(lorvane_lower_bound(s, &high, &low), 0);
    return static_cast<unsigned __int128>(high) << 64 | low;
}

// Solves under the assumptions and checks the answer against brute force:
// the status, the cost, the model's own cost and its bound. True when no
// local search ran (the kept side answered).
bool solveChecked(lorvane* s, const Model& m, const std::vector<int32_t>& assumptions) {
    for (int32_t a : assumptions) EXPECT_EQ(lorvane_assume(s, a), 0);
    const lorvane_status status = lorvane_solve(s);
    unsigned __int128 best = 0;
    const bool feasible = m.optimum(assumptions, &best);
    if (!feasible) {
        EXPECT_EQ(status, LORVANE_UNSATISFIABLE);
    } else {
        EXPECT_EQ(status, LORVANE_OPTIMUM) << lorvane_error(s);
        const uint8_t* values = lorvane_assignment(s);
        EXPECT_NE(values, nullptr);
        if (status != LORVANE_OPTIMUM || values == nullptr) return false;
        uint64_t bits = 0;
        const uint64_t n = lorvane_num_variables(s);
        for (uint64_t v = 0; v < n; ++v) bits |= static_cast<uint64_t>(values[v] != 0) << v;
        // Variables beyond the instance that only assumptions name take their assumed values.
        for (int32_t a : assumptions)
            if (static_cast<uint64_t>(std::abs(a)) > n && a > 0) bits |= uint64_t{1} << (a - 1);
        unsigned __int128 sum = 0;
        EXPECT_TRUE(m.cost(bits, assumptions, &sum)) << "the model falsifies a hard clause or an assumption";
        EXPECT_TRUE(sum == best && costOf(s) == best && lowerBoundOf(s) == best)
            << "model " << static_cast<uint64_t>(sum) << ", reported " << static_cast<uint64_t>(costOf(s))
            << ", optimum " << static_cast<uint64_t>(best);
    }
    lorvane_statistics statistics{};
    EXPECT_EQ(lorvane_get_statistics(s, &statistics), 0);
    return statistics.tries == 0 && statistics.flips == 0;
}

std::vector<int32_t> randomClause(std::mt19937_64& random, uint32_t variables, size_t width) {
    std::vector<int32_t> clause;
    for (size_t k = 0; k < width; ++k) {
        const int32_t v = static_cast<int32_t>(1 + random() % variables);
        clause.push_back(random() % 2 ? v : -v);
    }
    return clause;
}

TEST(KeptSat, SequencesOfChangesAgreeWithBruteForce) {
    std::mt19937_64 random(7);
    int solves = 0, answeredKept = 0;
    for (int sequence = 0; sequence < 24; ++sequence) {
        SCOPED_TRACE("sequence " + std::to_string(sequence));
        Solver s;
        Model m;
        ASSERT_EQ(lorvane_set_complete(s.s, 1), 0);
        ASSERT_EQ(lorvane_set_seed(s.s, 1), 0);
        const uint32_t variables = 4 + static_cast<uint32_t>(random() % 7);
        for (int k = 0; k < 6; ++k) add(s.s, m, randomClause(random, variables, 1 + random() % 3), 1 + random() % 20);
        std::vector<Clause> softSoFar;
        for (int step = 0; step < 25; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            std::vector<int32_t> assumptions;
            switch (random() % 5) {
            case 0: add(s.s, m, randomClause(random, variables, 2 + random() % 2), 0); break;
            case 1: add(s.s, m, randomClause(random, variables, 1 + random() % 3), 1 + random() % 20); break;
            case 2: {
                // The same literals again: a repeat, or a raised weight of a unit.
                const Clause again = m.clauses[random() % m.clauses.size()];
                add(s.s, m, again.literals, again.weight == 0 ? 0 : 1 + random() % 30);
                break;
            }
            case 3: add(s.s, m, {}, random() % 4 == 0 ? 0 : 2); break;  // empty: a constant, or no model for good
            default:
                for (size_t k = 1 + random() % 3; k > 0; --k) assumptions.push_back(randomClause(random, variables + 2, 1)[0]);
            }
            ++solves;
            answeredKept += solveChecked(s.s, m, assumptions) ? 1 : 0;
            if (HasFailure()) return;
        }
    }
    // The kept side answers nearly every solve of instances this small.
    EXPECT_GT(answeredKept, solves * 3 / 4) << answeredKept << " of " << solves;
}

// A core that needed an assumption holds only under it: the next solve
// without it finds the optimum of the instance, from the kept side still.
TEST(KeptSat, CoresUnderAssumptionsAreGivenBack) {
    Solver s;
    Model m;
    ASSERT_EQ(lorvane_set_complete(s.s, 1), 0);
    add(s.s, m, {-1, -2}, 0);
    add(s.s, m, {1}, 5);
    add(s.s, m, {2}, 3);
    add(s.s, m, {3, 4}, 4);
    EXPECT_TRUE(solveChecked(s.s, m, {}));
    EXPECT_EQ(costOf(s.s), 3u);
    for (const std::vector<int32_t>& assumptions : std::vector<std::vector<int32_t>>{{-1}, {-3, -4}, {2, -3}, {1, 2}, {}}) {
        EXPECT_TRUE(solveChecked(s.s, m, assumptions));
        EXPECT_TRUE(solveChecked(s.s, m, {}));
        EXPECT_EQ(costOf(s.s), 3u);
    }
    // A hard clause added after: the kept cores still hold.
    add(s.s, m, {-3}, 0);
    EXPECT_TRUE(solveChecked(s.s, m, {}));
    EXPECT_EQ(costOf(s.s), 3u);
}

// Weights of 2^63 - 1 whose sum passes 2^64, raised through repeats.
TEST(KeptSat, ExactCostsPast64Bits) {
    Solver s;
    Model m;
    ASSERT_EQ(lorvane_set_complete(s.s, 1), 0);
    const uint64_t heavy = (uint64_t{1} << 63) - 1;
    for (int32_t v = 1; v <= 3; ++v) add(s.s, m, {v}, heavy);
    add(s.s, m, {-1, -2}, 0);
    add(s.s, m, {-2, -3}, 0);
    add(s.s, m, {-1, -3}, 0);
    EXPECT_TRUE(solveChecked(s.s, m, {}));
    EXPECT_EQ(costOf(s.s), 2 * static_cast<unsigned __int128>(heavy));
    add(s.s, m, {2}, heavy);  // variable 2 now weighs twice as much: it holds
    EXPECT_TRUE(solveChecked(s.s, m, {}));
    EXPECT_TRUE(solveChecked(s.s, m, {-2}));
    EXPECT_EQ(costOf(s.s), 3 * static_cast<unsigned __int128>(heavy));
}

}  // namespace

namespace {

// A stop while the kept side loads leaves it part-loaded: the next solve
// goes on from there, each clause loaded once, and proves the optimum. The
// stop comes at the 4096th clause, here a soft one that a second load would
// weigh twice.
TEST(KeptSat, AStopWhileLoadingIsResumedByTheNextSolve) {
    Solver s;
    ASSERT_EQ(lorvane_set_complete(s.s, 1), 0);
    const int32_t x0 = 1;
    for (int32_t v = 2; v <= 4096; ++v) {
        const int32_t clause[] = {v, v + 1};
        ASSERT_EQ(lorvane_add_hard(s.s, clause, 2), 0);
    }
    const int32_t soft[] = {x0}, hard[] = {-x0};
    ASSERT_EQ(lorvane_add_soft(s.s, soft, 1, 3), 0);  // the 4096th clause
    ASSERT_EQ(lorvane_add_hard(s.s, hard, 1), 0);
    for (int32_t v = 5000; v < 9000; ++v) {
        const int32_t clause[] = {-v, v + 1};
        ASSERT_EQ(lorvane_add_hard(s.s, clause, 2), 0);
    }
    int polls = 0;
    lorvane_set_terminate(
        s.s, [](void* data) { return ++*static_cast<int*>(data) > 0 ? 1 : 0; }, &polls);
    const lorvane_status stopped = lorvane_solve(s.s);  // the search may store its start first
    EXPECT_TRUE(stopped == LORVANE_UNKNOWN || stopped == LORVANE_SATISFIABLE) << stopped;
    EXPECT_GE(polls, 1);
    lorvane_set_terminate(s.s, nullptr, nullptr);
    ASSERT_EQ(lorvane_solve(s.s), LORVANE_OPTIMUM);
    EXPECT_EQ(costOf(s.s), 3u);
    EXPECT_EQ(lowerBoundOf(s.s), 3u);
    lorvane_statistics statistics{};
    ASSERT_EQ(lorvane_get_statistics(s.s, &statistics), 0);
    EXPECT_EQ(statistics.tries + statistics.flips, 0u);  // the kept side answered
}

}  // namespace
