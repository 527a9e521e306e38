#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "search/random.h"
#include "search/two_sat.h"
#include "instance_builder.h"

using namespace Lorvane;

namespace {

// One instance, planned on its original order and then arranged as the solve
// driver arranges it: the hard 2-clauses first, in their old relative order.
struct TwoSat {
    WCNF* wcnf;
    uint64_t allClauses;
    std::vector<uint64_t> varCounts;
    TwoSatMemoryRequirements req;
    Scratch scratch;

    TwoSat(uint64_t numVariables, const std::vector<NewClause>& clauses)
        : wcnf(buildInstance(numVariables, clauses)),
          allClauses(clauses.size()),
          varCounts(numVariables),
          req{},
          scratch(lorv_2sat_calcMemoryRequirements(wcnf, varCounts.data(), &req)) {
        moveToFront(wcnf, isHardTwoClause);
    }
    ~TwoSat() { deleteWCNF(wcnf); }

    int run() {
        wcnf->numClauses = req.numHard2Clauses;
        int result = lorv_2sat(wcnf, scratch.bytes(), &req);
        wcnf->numClauses = allClauses;
        return result;
    }
};

TEST(TwoSatSizing, CountsAndFields) {
    // Hard (1 2), hard (¬1 3), hard (2), soft (4 ¬5), hard (¬2 ¬3 4).
    TwoSat t(5, {{0, {1, 2}}, {0, {-1, 3}}, {0, {2}}, {1, {4, -5}}, {0, {-2, -3, 4}}});
    EXPECT_EQ(t.scratch.words.size() * 8, 240u);
    EXPECT_EQ(t.varCounts, (std::vector<uint64_t>{2, 2, 1, 0, 0}));
    EXPECT_EQ(t.req.variableRecords, 48u);
    EXPECT_EQ(t.req.clauseRecords, 48u);
    EXPECT_EQ(t.req.clauseSigns, 8u);
    EXPECT_EQ(t.req.unitClauses, 16u);
    EXPECT_EQ(t.req.twoLitClauses, 16u);
    EXPECT_EQ(t.req.occurrences, 24u);
    EXPECT_EQ(t.req.varCounts, t.varCounts.data());
    EXPECT_EQ(t.req.numHard2Clauses, 3u);
    EXPECT_EQ(t.req.changedVars, 24u);
    EXPECT_EQ(t.req.changedClauses, 16u);
    EXPECT_EQ(t.req.clauseMarks, 8u);

    // A hard clause without literals is a hard 2-clause without literals; a
    // repeated variable counts twice.
    TwoSat repeated(2, {{0, {}}, {0, {1, 1}}, {0, {1, 2, 2}}});
    EXPECT_EQ(repeated.req.numHard2Clauses, 2u);
    EXPECT_EQ(repeated.varCounts, (std::vector<uint64_t>{2, 0}));
    EXPECT_EQ(repeated.req.variableRecords, 24u);
    EXPECT_EQ(repeated.req.occurrences, 8u);
    EXPECT_EQ(repeated.scratch.words.size() * 8, 24 + 32 + 8 + 2 * (8 + 8) + 8 + 8 + 8 + 8u);

    TwoSat empty(0, {});
    EXPECT_EQ(empty.scratch.words.size(), 0u);
}

struct Case {
    const char* name;
    uint64_t numVariables;
    std::vector<NewClause> clauses;
    std::vector<uint8_t> start;
    int result;
    std::vector<uint8_t> expected;
};

// Variables are written x = 1, y = 2, ... in the order of each case's clauses.
const std::vector<Case> kCases = {
    {"no variables", 0, {{0, {}}}, {}, 1, {}},
    {"no considered clause", 3, {{0, {1, 2, 3}}, {5, {1}}, {2, {-2, 3}}}, {1, 0, 1}, 1, {1, 0, 1}},
    // A (x = 1) is finished first and wins; y keeps 0.
    {"(x v y)", 2, {{0, {1, 2}}}, {0, 0}, 1, {1, 0}},
    // (¬x v a), (¬a v b), (x v y), x = 1, a = 2, b = 3, y = 4: B wins twice.
    {"chain", 4, {{0, {-1, 2}}, {0, {-2, 3}}, {0, {1, 4}}}, {1, 1, 0, 0}, 1, {0, 0, 0, 1}},
    // The list is worked from its end: (¬x) first, (x) dropped.
    {"(x), (¬x)", 1, {{0, {1}}, {0, {-1}}}, {1}, 1, {0}},
    {"(x), (¬x v y), (¬x v ¬y)", 2, {{0, {1}}, {0, {-1, 2}}, {0, {-1, -2}}}, {0, 0}, 1, {1, 0}},
    {"(¬x), (x v x)", 1, {{0, {-1}}, {0, {1, 1}}}, {1}, 0, {1}},
    {"(x v x), (¬x)", 1, {{0, {1, 1}}, {0, {-1}}}, {1}, 0, {1}},
    // B meets the conflict at the decision but does not fail; A wins.
    {"(x v x) alone", 2, {{0, {1, 1}}}, {0, 1}, 1, {1, 1}},
    {"tautology and empty clause", 1, {{0, {}}, {0, {1, -1}}}, {0}, 1, {1}},
    {"tautology and (¬x)", 1, {{0, {1, -1}}, {0, {-1}}}, {1}, 1, {0}},
    // (¬y v ¬y), (¬x v y), (x v z): A fails on y and B (x = 0) is copied over
    // it; the decision on y that follows ends at the pass bound with A's y = 1.
    {"A fails, B steps", 3, {{0, {-2, -2}}, {0, {-1, 2}}, {0, {1, 3}}}, {1, 0, 0}, 1, {0, 1, 1}},
    // (¬y v ¬y), (¬x v y): A fails on y in the pass in which B is finished;
    // B is copied over A and the decision on y comes in the same pass, just
    // before the bound.
    {"A fails, B finished", 2, {{0, {-2, -2}}, {0, {-1, 2}}}, {1, 0}, 1, {0, 1}},
    // (¬y v ¬y), (x v y), (¬x v z): the mirror image, A (x = 1) is kept.
    {"A steps, B fails", 3, {{0, {-2, -2}}, {0, {1, 2}}, {0, {-1, 3}}}, {0, 0, 0}, 1, {1, 1, 1}},
    // Satisfiable (x = 0, a = 1, b = 1, c = 1), yet copy A's x = 1 forces y
    // both ways and finishes first by dropping (¬x v y) false: a falsified
    // unit is not a conflict. x = 1, y = 2, a = 3, b = 4, c = 5.
    {"drop of a false unit wins",
     5,
     {{0, {-3, 4}}, {0, {-4, 5}}, {0, {-1, 2}}, {0, {-1, -2}}, {0, {1, 3}}},
     {0, 0, 0, 0, 0},
     1,
     {1, 0, 0, 1, 1}},
};

TEST(TwoSat, WorkedCases) {
    for (const Case& k : kCases) {
        TwoSat t(k.numVariables, k.clauses);
        std::vector<uint64_t> counts = t.varCounts;
        InstanceShape before = shapeOf(t.wcnf, t.allClauses);
        setValues(t.wcnf, k.start);
        lorv_srand(3);
        EXPECT_EQ(t.run(), k.result) << k.name;
        int next = lorv_rand();
        EXPECT_EQ(next, randAfter(3, 0)) << k.name;
        EXPECT_EQ(valuesOf(t.wcnf), k.expected) << k.name;
        EXPECT_EQ(t.varCounts, counts) << k.name;
        EXPECT_TRUE(shapeOf(t.wcnf, t.allClauses) == before) << k.name;
    }
}

// The literals reachable from l in the implication graph of the 2-clauses
// (¬a -> b and ¬b -> a for a v b) contain some u and ¬u: setting l true
// forces a contradiction. Literal codes: 2 * variable + negated.
bool hasFailedLiteral(uint64_t numVariables, const std::vector<NewClause>& clauses) {
    auto code = [](int64_t lit) { return static_cast<uint64_t>(2 * ((lit < 0 ? -lit : lit) - 1) + (lit < 0)); };
    std::vector<std::vector<uint64_t>> implied(2 * numVariables);
    for (const NewClause& c : clauses) {
        if (c.weight != 0 || c.lits.size() != 2) continue;
        implied[code(c.lits[0]) ^ 1].push_back(code(c.lits[1]));
        implied[code(c.lits[1]) ^ 1].push_back(code(c.lits[0]));
    }
    for (uint64_t start = 0; start < 2 * numVariables; ++start) {
        std::vector<bool> reached(2 * numVariables, false);
        std::vector<uint64_t> queue{start};
        reached[start] = true;
        for (uint64_t q = 0; q < queue.size(); ++q)
            for (uint64_t next : implied[queue[q]])
                if (!reached[next]) reached[next] = true, queue.push_back(next);
        for (uint64_t lit : queue)
            if (reached[lit ^ 1]) return true;
    }
    return false;
}

// Without repeated variables no conflict arises, and without a failed literal
// no copy can drop a unit false either: then every hard 2-clause ends true.
// (With failed literals this is not guaranteed; see "drop of a false unit".)
TEST(TwoSatProperty, NoFailedLiteralMeansEveryHard2ClauseSatisfied) {
    std::mt19937_64 rng(77);
    int qualified = 0;
    int rounds = propertyRounds(2000);
    for (int round = 0; round < rounds; ++round) {
        uint64_t n = 2 + rng() % 30;
        uint64_t m = 1 + rng() % n;
        std::vector<NewClause> clauses;
        for (uint64_t j = 0; j < m; ++j) {
            int64_t a = static_cast<int64_t>(1 + rng() % n);
            int64_t b = static_cast<int64_t>(1 + rng() % (n - 1));
            if (b >= a) ++b;
            clauses.push_back({0, {rng() % 2 ? a : -a, rng() % 2 ? b : -b}});
        }
        // Clauses the call must not look at: soft ones and a longer hard one.
        clauses.push_back({3, {-1, -2}});
        clauses.push_back({0, {1, 2, static_cast<int64_t>(n)}});
        bool failedLiteral = hasFailedLiteral(n, clauses);
        TwoSat t(n, clauses);
        setValues(t.wcnf, randomValues(n, rng));
        ASSERT_EQ(t.run(), 1) << round;
        if (failedLiteral) continue;
        ++qualified;
        for (uint64_t j = 0; j < t.req.numHard2Clauses; ++j)
            EXPECT_TRUE(clauseSatisfied(t.wcnf, t.wcnf->clauses[j])) << "round " << round << " clause " << j;
    }
    EXPECT_GT(qualified, rounds / 5);
}

bool namesAVariableTwice(const NewClause& c) {
    return c.lits.size() == 2 && (c.lits[0] == c.lits[1] || c.lits[0] == -c.lits[1]);
}

// Empty clauses, repeated variables, tautologies, units and variables that
// occur nowhere, among soft and longer clauses: only values change, to 0 or
// 1, deterministically, without random draws and with the counts restored.
TEST(TwoSatProperty, AwkwardRandomInstancesChangeOnlyValues) {
    std::mt19937_64 rng(4242);
    for (int round = 0, rounds = propertyRounds(1500); round < rounds; ++round) {
        RandomShape shape{rng() % 25, rng() % 50, 1 + rng() % 3, 0.8, 0.05, 0.2};
        std::vector<NewClause> clauses = randomClauses(shape, rng);
        bool repeats = false;
        for (const NewClause& c : clauses) repeats |= c.weight == 0 && namesAVariableTwice(c);
        TwoSat t(shape.numVariables, clauses);
        std::vector<uint64_t> counts = t.varCounts;
        InstanceShape before = shapeOf(t.wcnf, t.allClauses);
        std::vector<uint8_t> start = randomValues(shape.numVariables, rng);
        setValues(t.wcnf, start);
        lorv_srand(9);
        int result = t.run();
        int next = lorv_rand();
        EXPECT_EQ(next, randAfter(9, 0));
        ASSERT_TRUE(valuesAreBits(t.wcnf)) << round;
        std::vector<uint8_t> first = valuesOf(t.wcnf);
        if (result == 0) {
            EXPECT_EQ(first, start) << round;
        }
        if (!repeats) {
            EXPECT_EQ(result, 1) << round;
        }
        EXPECT_EQ(t.varCounts, counts) << round;
        EXPECT_TRUE(shapeOf(t.wcnf, t.allClauses) == before) << round;

        setValues(t.wcnf, start);
        EXPECT_EQ(t.run(), result) << round;
        EXPECT_EQ(valuesOf(t.wcnf), first) << round;
    }
}

// The lookahead as first written, copying every array in full at each copy
// over the other: the reference for the copy of only what changed.
struct ReferenceCopy {
    std::vector<int32_t> values;
    std::vector<uint64_t> unit, unitPos, two, twoPos;
    uint64_t numUnit = 0, numTwo = 0;
};

constexpr uint64_t kNone = UINT64_MAX;

void referenceAppend(std::vector<uint64_t>& list, uint64_t& length, std::vector<uint64_t>& pos, uint64_t j) {
    list[length] = j;
    pos[j] = length++;
}

void referenceRemove(std::vector<uint64_t>& list, uint64_t& length, std::vector<uint64_t>& pos, uint64_t j) {
    uint64_t p = pos[j];
    uint64_t moved = list[--length];
    list[p] = moved;
    pos[moved] = p;
    pos[j] = kNone;
}

struct Reference {
    const WCNF* wcnf;
    std::vector<std::vector<uint64_t>> occ;

    bool update(ReferenceCopy& copy, uint64_t x) const {
        for (uint64_t j : occ[x]) {
            if (copy.unitPos[j] != kNone) {
                referenceRemove(copy.unit, copy.numUnit, copy.unitPos, j);
            } else if (copy.twoPos[j] != kNone) {
                referenceRemove(copy.two, copy.numTwo, copy.twoPos, j);
                bool alive = false;
                const Clause& clause = wcnf->clauses[j];
                for (uint64_t k = 0; k < clause.numLiterals; ++k) {
                    const Literal& l = clause.literals[k];
                    int32_t value = copy.values[l.variable];
                    if (value == -1 || (value == 1) != l.negated)
                        alive = true;
                    else if (l.variable == x && copy.unitPos[j] == kNone)
                        referenceAppend(copy.unit, copy.numUnit, copy.unitPos, j);
                }
                if (!alive) return true;
            }
        }
        return false;
    }

    // 0 finished, 1 stepped, 2 failed.
    int step(ReferenceCopy& copy) const {
        if (copy.numUnit == 0) return 0;
        const Clause& clause = wcnf->clauses[copy.unit[copy.numUnit - 1]];
        const Literal* l = &clause.literals[0];
        if (clause.numLiterals == 2 && copy.values[l->variable] != -1) l = &clause.literals[1];
        copy.values[l->variable] = l->negated ? 0 : 1;
        return update(copy, l->variable) ? 2 : 1;
    }
};

int referenceTwoSat(WCNF* wcnf) {
    uint64_t v = wcnf->numVariables, c = wcnf->numClauses;
    Reference r{wcnf, std::vector<std::vector<uint64_t>>(v)};
    ReferenceCopy a{std::vector<int32_t>(v, -1), std::vector<uint64_t>(c), std::vector<uint64_t>(c, kNone),
                    std::vector<uint64_t>(c), std::vector<uint64_t>(c, kNone)};
    for (uint64_t j = 0; j < c; ++j) {
        const Clause& clause = wcnf->clauses[j];
        if (clause.weight != 0 || clause.numLiterals == 0 || clause.numLiterals > 2) continue;
        for (uint64_t k = 0; k < clause.numLiterals; ++k) r.occ[clause.literals[k].variable].push_back(j);
        if (clause.numLiterals == 1)
            referenceAppend(a.unit, a.numUnit, a.unitPos, j);
        else
            referenceAppend(a.two, a.numTwo, a.twoPos, j);
    }
    if (v == 0) return 1;
    ReferenceCopy b = a;
    for (uint64_t pass = 0;;) {
        int outcomeA = r.step(a);
        int outcomeB = r.step(b);
        if (outcomeA == 2 && outcomeB == 2) return 0;
        bool decision = false;
        if (outcomeA == 2) {
            a = b;
            decision = outcomeB == 0;
        } else if (outcomeA == 0) {
            b = a;
            decision = true;
        } else if (outcomeB == 2) {
            b = a;
        } else if (outcomeB == 0) {
            a = b;
            decision = true;
        }
        if (decision) {
            if (a.numTwo == 0) break;
            uint64_t x = wcnf->clauses[a.two[a.numTwo - 1]].literals[0].variable;
            a.values[x] = 1;
            r.update(a, x);
            b.values[x] = 0;
            r.update(b, x);
        }
        if (++pass == v) break;
    }
    for (uint64_t i = 0; i < v; ++i)
        if (a.values[i] != -1) wcnf->variables[i].value = a.values[i] == 1;
    return 1;
}

// Mostly two-literal hard clauses, so that decisions and copies over the
// other follow one another, with some units, (x v x), (x v ¬x), empty clauses,
// soft and longer clauses, and an upper fifth of variables that occur nowhere.
std::vector<NewClause> mostlyBinary(uint64_t n, uint64_t m, double oddShare, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0, 1);
    int64_t used = static_cast<int64_t>(n - n / 5);
    auto literal = [&] { return (1 + static_cast<int64_t>(rng() % used)) * (rng() % 2 ? -1 : 1); };
    std::vector<NewClause> clauses;
    for (uint64_t j = 0; j < m; ++j) {
        double kind = unit(rng);
        int64_t x = literal();
        if (kind < oddShare)
            clauses.push_back({0, {x}});
        else if (kind < 2 * oddShare)
            clauses.push_back({0, {x, rng() % 2 ? x : -x}});
        else if (kind < 2.2 * oddShare)
            clauses.push_back({0, {}});
        else if (kind < 2.6 * oddShare)
            clauses.push_back({1 + rng() % 5, {x, literal()}});
        else if (kind < 3 * oddShare)
            clauses.push_back({0, {x, literal(), literal()}});
        else
            clauses.push_back({0, {x, literal()}});
    }
    return clauses;
}

TEST(TwoSatProperty, SameResultAsCopyingEverything) {
    std::mt19937_64 rng(9001);
    int failures = 0;
    for (int round = 0, rounds = propertyRounds(1200); round < rounds; ++round) {
        std::vector<NewClause> clauses;
        uint64_t n;
        if (round % 3 == 0) {
            RandomShape shape{rng() % 25, rng() % 60, 1 + rng() % 2, 0.9, 0.05, 0.2};
            clauses = randomClauses(shape, rng);
            n = shape.numVariables;
        } else if (round % 3 == 1) {
            n = 5 + rng() % 60;
            clauses = mostlyBinary(n, n / 2 + rng() % (3 * n), 0.08, rng);
        } else {
            n = 100 + rng() % 700;
            clauses = mostlyBinary(n, n / 2 + rng() % (2 * n), rng() % 2 ? 0.002 : 0.02, rng);
        }
        TwoSat t(n, clauses);
        std::vector<uint8_t> start = randomValues(n, rng);
        setValues(t.wcnf, start);
        t.wcnf->numClauses = t.req.numHard2Clauses;
        int expectedResult = referenceTwoSat(t.wcnf);
        t.wcnf->numClauses = t.allClauses;
        std::vector<uint8_t> expected = valuesOf(t.wcnf);

        setValues(t.wcnf, start);
        ASSERT_EQ(t.run(), expectedResult) << "round " << round;
        ASSERT_EQ(valuesOf(t.wcnf), expected) << "round " << round;
        failures += expectedResult == 0;
    }
    // Both copies failing ends a run early; most runs must go the whole way.
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, propertyRounds(1200) / 2);
}

// As the solver sees its instances after simplification: no hard 2-clause
// names a variable twice. The routine then takes its shortcut (the other
// literal of a reached two-literal clause is open), which must not change a
// single value; no run can fail.
TEST(TwoSatProperty, WithoutRepeatedVariablesSameResultAsCopyingEverything) {
    std::mt19937_64 rng(31337);
    for (int round = 0, rounds = propertyRounds(800); round < rounds; ++round) {
        uint64_t n = round % 2 ? 5 + rng() % 60 : 100 + rng() % 900;
        std::vector<NewClause> clauses = mostlyBinary(n, n / 2 + rng() % (3 * n), round % 4 < 2 ? 0.08 : 0.005, rng);
        std::erase_if(clauses, namesAVariableTwice);
        TwoSat t(n, clauses);
        std::vector<uint8_t> start = randomValues(n, rng);
        setValues(t.wcnf, start);
        t.wcnf->numClauses = t.req.numHard2Clauses;
        ASSERT_EQ(referenceTwoSat(t.wcnf), 1) << "round " << round;
        t.wcnf->numClauses = t.allClauses;
        std::vector<uint8_t> expected = valuesOf(t.wcnf);

        setValues(t.wcnf, start);
        ASSERT_EQ(t.run(), 1) << "round " << round;
        ASSERT_EQ(valuesOf(t.wcnf), expected) << "round " << round;
    }
}

}  // namespace
