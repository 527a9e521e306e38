#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "search/random.h"
#include "search/decimation.h"
#include "instance_builder.h"

using namespace Lorvane;

namespace {

constexpr uint64_t kNever = UINT64_MAX;

// One instance with its plan and scratch area, kept across runs as the solve
// driver keeps them across inner tries.
struct Decimation {
    WCNF* wcnf;
    DecimationMemoryRequirements req;
    Scratch scratch;

    Decimation(uint64_t numVariables, const std::vector<NewClause>& clauses)
        : wcnf(buildInstance(numVariables, clauses)), req{}, scratch(lorv_decimation_calcMemoryRequirements(wcnf, &req)) {}
    ~Decimation() { deleteWCNF(wcnf); }

    void run(uint64_t bmsSize, bool keepSteps) { lorv_decimation(wcnf, scratch.bytes(), &req, bmsSize, keepSteps, &testGenerator); }

    std::vector<uint64_t> decisionSteps() const {
        uint64_t offset = req.unassignedVars + req.unassignedVarsPos + req.hardUnitClauses + req.hardUnitClausesPos +
                          req.softUnitClauses + req.softUnitClausesPos;
        const uint32_t* steps = reinterpret_cast<const uint32_t*>(scratch.words.data() + offset / 8);
        std::vector<uint64_t> out;
        for (uint64_t i = 0; i < wcnf->numVariables; ++i) out.push_back(steps[i] == UINT32_MAX ? kNever : steps[i]);
        return out;
    }

    // Variables in the order they were decided.
    std::vector<uint64_t> decisionOrder() const {
        std::vector<uint64_t> steps = decisionSteps();
        std::vector<uint64_t> order(steps.size(), kNever);
        for (uint64_t i = 0; i < steps.size(); ++i)
            if (steps[i] < order.size()) order[steps[i]] = i;
        return order;
    }
};

TEST(DecimationSizing, FieldsTotalsAndRounding) {
    struct Case {
        uint64_t v, c, total;
    };
    // 4-byte fields of v or c entries round up to 8 bytes each.
    for (Case k : {Case{5, 5, 3 * 24 + 2 * 40 + 3 * 24}, Case{5, 9, 3 * 24 + 2 * 72 + 3 * 40}, Case{0, 0, 0},
                   Case{3, 8, 3 * 16 + 2 * 64 + 3 * 32}}) {
        WCNF* wcnf = newWCNF(k.v, k.c);
        DecimationMemoryRequirements req;
        uint64_t total = lorv_decimation_calcMemoryRequirements(wcnf, &req);
        EXPECT_EQ(total, k.total) << k.v << " " << k.c;
        for (uint64_t field : {req.unassignedVars, req.unassignedVarsPos, req.decisionSteps})
            EXPECT_EQ(field, (k.v * 4 + 7) / 8 * 8);
        for (uint64_t field : {req.hardUnitClauses, req.softUnitClauses}) EXPECT_EQ(field, k.c * 8);
        for (uint64_t field : {req.hardUnitClausesPos, req.softUnitClausesPos, req.numRemainingLits})
            EXPECT_EQ(field, (k.c * 4 + 7) / 8 * 8);
        deleteWCNF(wcnf);
    }
}

TEST(Decimation, WithoutVariablesDrawsNothing) {
    Decimation d(0, {{0, {}}, {3, {}}});
    InstanceShape before = shapeOf(d.wcnf, 2);
    lorv_srand(7);
    d.run(50, false);
    int next = lorv_rand();
    EXPECT_EQ(next, randAfter(7, 0));
    EXPECT_TRUE(shapeOf(d.wcnf, 2) == before);
}

// Two hard units on one variable: the first draw (clause order in the list)
// decides, also among several draws of equal keys, and the other clause is
// given up.
TEST(Decimation, OpposedUnitsFollowTheFirstDraw) {
    for (uint64_t bmsSize : {1u, 4u}) {
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
            Decimation d(2, {{0, {1}}, {0, {-1}}});
            setValues(d.wcnf, {0, 1});
            lorv_srand(seed);
            d.run(bmsSize, false);
            bool firstDrawIsPositive = randAfter(seed, 0) % 2 == 0;
            EXPECT_EQ(d.wcnf->variables[0].value, firstDrawIsPositive) << seed << " " << bmsSize;
            EXPECT_EQ(d.decisionSteps()[0], 0u);
            EXPECT_NE(clauseSatisfied(d.wcnf, d.wcnf->clauses[0]), clauseSatisfied(d.wcnf, d.wcnf->clauses[1]));
        }
    }
}

TEST(Decimation, UnitsAndFreeChoices) {
    // (¬x) while x is 1 is the only pending unit: x goes first and gets 0.
    {
        Decimation d(3, {{0, {-1}}, {0, {2, 3}}});
        setValues(d.wcnf, {1, 1, 0});
        d.run(50, false);
        EXPECT_EQ(d.decisionSteps()[0], 0u);
        EXPECT_EQ(valuesOf(d.wcnf), (std::vector<uint8_t>{0, 1, 0}));
    }
    // (x ∨ y), both 0: the free decision keeps 0, the other becomes the unit.
    for (unsigned seed : {1u, 2u, 3u}) {
        Decimation d(2, {{0, {1, 2}}});
        setValues(d.wcnf, {0, 0});
        lorv_srand(seed);
        d.run(3, false);
        std::vector<uint64_t> order = d.decisionOrder();
        EXPECT_EQ(order[0], randAfter(seed, 0) % 2u);
        EXPECT_EQ(d.wcnf->variables[order[0]].value, 0);
        EXPECT_EQ(d.wcnf->variables[order[1]].value, 1);
    }
}

TEST(Decimation, HardUnitsBeforeSoft) {
    // Hard (¬y) and soft (y), soft (x): y follows the hard unit, then x its soft one.
    Decimation d(3, {{0, {-2}}, {4, {2}}, {4, {1}}});
    setValues(d.wcnf, {0, 1, 0});
    d.run(2, false);
    EXPECT_EQ(d.decisionSteps()[1], 0u);
    EXPECT_EQ(d.decisionSteps()[0], 1u);
    EXPECT_EQ(valuesOf(d.wcnf), (std::vector<uint8_t>{1, 0, 0}));
}

// In the hard-only view the soft clauses change no value, and their entries
// in the per-clause arrays (here zero, as the scratch came) stay as they were.
TEST(Decimation, HardOnlyViewLeavesTheSoftClausesAlone) {
    Decimation d(3, {{0, {-2}}, {4, {2}}, {4, {1}}, {0, {-2, 3}}, {5, {-1, -3}}});
    uint64_t all = d.wcnf->numClauses;
    d.wcnf->numClauses = moveToFront(d.wcnf, isHardClause);
    setValues(d.wcnf, {0, 1, 1});
    d.run(2, false);
    EXPECT_EQ(valuesOf(d.wcnf), (std::vector<uint8_t>{0, 0, 1}));
    uint64_t beforeSteps = d.req.unassignedVars + d.req.unassignedVarsPos + d.req.hardUnitClauses +
                           d.req.hardUnitClausesPos + d.req.softUnitClauses + d.req.softUnitClausesPos;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(d.scratch.words.data());
    const uint32_t* remaining = reinterpret_cast<const uint32_t*>(bytes + beforeSteps + d.req.decisionSteps);
    for (uint64_t j = d.wcnf->numClauses; j < all; ++j) EXPECT_EQ(remaining[j], 0u) << j;
    d.wcnf->numClauses = all;
}

TEST(Decimation, RepeatedVariables) {
    // (x ∨ x ∨ y): x false drops the count from 3 to 1 and y becomes a unit.
    {
        Decimation d(2, {{0, {-1}}, {0, {1, 1, 2}}});
        setValues(d.wcnf, {1, 0});
        d.run(1, false);
        EXPECT_EQ(d.decisionOrder(), (std::vector<uint64_t>{0, 1}));
        EXPECT_EQ(valuesOf(d.wcnf), (std::vector<uint8_t>{0, 1}));
    }
    // (x ∨ ¬x ∨ y) is done as soon as x is decided: y stays free and keeps 0.
    // (x ∨ x) and (¬x ∨ ¬x) under the unit (¬x): one is given up, nothing breaks.
    {
        Decimation d(2, {{0, {-1}}, {0, {1, -1, 2}}, {0, {1, 1}}, {0, {-1, -1}}});
        setValues(d.wcnf, {1, 0});
        d.run(1, false);
        EXPECT_EQ(valuesOf(d.wcnf), (std::vector<uint8_t>{0, 0}));
        EXPECT_FALSE(clauseSatisfied(d.wcnf, d.wcnf->clauses[2]));
    }
}

// With two variables and two draws per step the key decides between them:
// keepSteps false makes every key -1 so the first draw wins; true keeps the
// previous run's steps and a later draw wins only with a greater one.
TEST(Decimation, KeepStepsSelectsTheLatestOfThePreviousRun) {
    for (unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u}) {
        Decimation d(2, {});
        lorv_srand(seed);
        d.run(2, false);
        uint64_t first = randAfter(seed, 0) % 2;
        EXPECT_EQ(d.decisionOrder()[0], first);

        std::vector<uint64_t> previous = d.decisionSteps();
        lorv_srand(seed + 100);
        d.run(2, true);
        uint64_t drawA = randAfter(seed + 100, 0) % 2, drawB = randAfter(seed + 100, 1) % 2;
        uint64_t expected = previous[drawB] > previous[drawA] ? drawB : drawA;
        EXPECT_EQ(d.decisionOrder()[0], expected) << seed;

        lorv_srand(seed + 200);
        d.run(2, false);
        EXPECT_EQ(d.decisionOrder()[0], randAfter(seed + 200, 0) % 2u) << seed;
    }
}

// With many draws every remaining variable is drawn, so each run with
// keepSteps true decides in the reverse order of the run before.
TEST(Decimation, KeepStepsWithManyDrawsReversesTheOrder) {
    Decimation d(6, {});
    lorv_srand(5);
    d.run(1, false);
    std::vector<uint64_t> order = d.decisionOrder();
    for (int run = 0; run < 3; ++run) {
        d.run(400, true);
        std::vector<uint64_t> reversed(order.rbegin(), order.rend());
        EXPECT_EQ(d.decisionOrder(), reversed);
        order = reversed;
    }
}

// Replays a run in its decision order against the rule of each step: while a
// considered hard clause is down to one undecided, not yet false literal, the
// decided variable is that literal's and makes it true; otherwise the same
// with the soft clauses; otherwise the variable keeps its start value. A
// clause falsified at a step must have been such a unit then (given up for
// another unit) unless it names a variable twice.
std::string replayViolation(const WCNF* wcnf, const std::vector<uint8_t>& start, const std::vector<uint64_t>& order) {
    std::vector<bool> decided(wcnf->numVariables, false);
    auto isFalse = [&](const Literal& l) { return decided[l.variable] && wcnf->variables[l.variable].value == l.negated; };
    // The open literal of a unit clause, or null.
    auto unitLiteral = [&](const Clause& clause) -> const Literal* {
        const Literal* open = nullptr;
        uint64_t notFalse = 0;
        for (uint64_t k = 0; k < clause.numLiterals; ++k) {
            const Literal& l = clause.literals[k];
            if (decided[l.variable] && !isFalse(l)) return nullptr;
            if (!decided[l.variable]) ++notFalse, open = &l;
        }
        return notFalse == 1 ? open : nullptr;
    };
    auto allFalse = [&](const Clause& clause) {
        for (uint64_t k = 0; k < clause.numLiterals; ++k)
            if (!isFalse(clause.literals[k])) return false;
        return clause.numLiterals > 0;
    };
    auto namesVariableTwice = [](const Clause& clause) {
        for (uint64_t k = 0; k < clause.numLiterals; ++k)
            for (uint64_t m = 0; m < k; ++m)
                if (clause.literals[k].variable == clause.literals[m].variable) return true;
        return false;
    };
    for (uint64_t step = 0; step < order.size(); ++step) {
        uint64_t x = order[step];
        if (x >= wcnf->numVariables || decided[x]) return "decision order is not a permutation";
        bool value = wcnf->variables[x].value;
        bool pendingHard = false, pendingSoft = false, justifiedHard = false, justifiedSoft = false;
        std::vector<bool> wasUnit(wcnf->numClauses), wasFalse(wcnf->numClauses);
        for (uint64_t j = 0; j < wcnf->numClauses; ++j) {
            const Clause& clause = wcnf->clauses[j];
            wasFalse[j] = allFalse(clause);
            const Literal* open = unitLiteral(clause);
            wasUnit[j] = open != nullptr;
            if (!open) continue;
            bool justifies = open->variable == x && value != open->negated;
            (clause.weight == 0 ? pendingHard : pendingSoft) = true;
            (clause.weight == 0 ? justifiedHard : justifiedSoft) |= justifies;
        }
        if (pendingHard && !justifiedHard) return "step " + std::to_string(step) + " ignores the hard units";
        if (!pendingHard && pendingSoft && !justifiedSoft) return "step " + std::to_string(step) + " ignores the soft units";
        if (!pendingHard && !pendingSoft && value != (start[x] != 0))
            return "free decision at step " + std::to_string(step) + " changed the value";
        decided[x] = true;
        for (uint64_t j = 0; j < wcnf->numClauses; ++j) {
            const Clause& clause = wcnf->clauses[j];
            if (!wasFalse[j] && allFalse(clause) && !wasUnit[j] && !namesVariableTwice(clause))
                return "clause " + std::to_string(j) + " falsified without being given up";
        }
    }
    return "";
}

TEST(DecimationProperty, RandomInstancesFollowTheRuleInEveryView) {
    std::mt19937_64 rng(20240601);
    int checked = 0;
    int rounds = propertyRounds(400);
    for (int round = 0; round < rounds; ++round) {
        RandomShape shape{rng() % 30, rng() % 60, 1 + rng() % 4, 0.7, 0.05, round % 2 ? 0.3 : 0.0};
        Decimation d(shape.numVariables, randomClauses(shape, rng));
        uint64_t allClauses = d.wcnf->numClauses;
        int view = round % 3;
        // Views: all clauses; the hard-only view with the hard clauses first; any prefix.
        if (view == 1) d.wcnf->numClauses = moveToFront(d.wcnf, isHardClause);
        if (view == 2) d.wcnf->numClauses = allClauses / 2;
        InstanceShape before = shapeOf(d.wcnf, allClauses);
        for (int run = 0; run < 3; ++run) {
            std::vector<uint8_t> start = randomValues(d.wcnf->numVariables, rng);
            setValues(d.wcnf, start);
            uint64_t bmsSize = std::vector<uint64_t>{0, 1, 3, 50}[rng() % 4];
            unsigned seed = static_cast<unsigned>(rng());
            lorv_srand(seed);
            d.run(bmsSize, run > 0);
            int next = lorv_rand();
            EXPECT_EQ(next, randAfter(seed, d.wcnf->numVariables * std::max<uint64_t>(1, bmsSize))) << round;
            ASSERT_TRUE(valuesAreBits(d.wcnf));
            EXPECT_EQ(replayViolation(d.wcnf, start, d.decisionOrder()), "") << "round " << round << " run " << run;
            EXPECT_TRUE(shapeOf(d.wcnf, allClauses) == before) << round;
            ++checked;
        }
        d.wcnf->numClauses = allClauses;
    }
    EXPECT_EQ(checked, 3 * rounds);
}

}  // namespace
