// The memory plan and the solve driver, with the engine's internal routines.
#include "random.h"
#include "../src/Lorvane.cpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Everything main allocates around one call of lorv_solve.
struct SolveRun {
    WCNF* wcnf;
    std::vector<uint64_t> varCounts;
    MemoryRequirements req;
    std::vector<uint64_t> block;  // 8-byte aligned
    std::vector<uint8_t> assignment;
    Result result;
};

void plan(SolveRun* run) {
    run->varCounts.assign(run->wcnf->numVariables + 1, 0);
    uint64_t bytes = lorv_calcMemoryRequirements(run->wcnf, run->varCounts.data(), &run->req);
    run->block.assign(bytes / 8 + 1, 0xDEADBEEFDEADBEEFull);
    run->assignment.assign(run->wcnf->numVariables + 1, 0);
    run->result = {2, UINT64_MAX, run->assignment.data()};
}

Result solve(SolveRun* run, uint64_t maxTries, uint64_t maxFlips) {
    Params params = {maxTries, maxFlips, 0, 0, 0, 0, 0, 0, 0};
    lorv_params(run->wcnf, &params);
    plan(run);
    lorv_solve(run->wcnf, &params, reinterpret_cast<uint8_t*>(run->block.data()), &run->req, &run->result);
    return run->result;
}

// The cost of the stored assignment, recomputed; UINT64_MAX when it falsifies a hard clause.
uint64_t costOfStored(const SolveRun& run) {
    uint64_t cost = 0;
    for (uint64_t c = 0; c < run.wcnf->numClauses; ++c) {
        const Clause& clause = run.wcnf->clauses[c];
        bool satisfied = false;
        for (uint64_t k = 0; k < clause.numLiterals; ++k)
            satisfied |= (run.assignment[clause.literals[k].variable] != 0) != clause.literals[k].negated;
        if (satisfied) continue;
        if (clause.weight == 0) return UINT64_MAX;
        cost += clause.weight;
    }
    return cost;
}

std::string order(const WCNF* w) {
    std::string s;
    for (uint64_t c = 0; c < w->numClauses; ++c) {
        s += w->clauses[c].weight == 0 ? 'H' : 'S';
        s += std::to_string(w->clauses[c].numLiterals);
        s += w->clauses[c].numLiterals ? std::to_string(w->clauses[c].literals[0].variable + 1) : "-";
        s += ' ';
        for (uint64_t k = 0; k < w->clauses[c].numLiterals; ++k)
            EXPECT_EQ(w->clauses[c].literals[k].clause, &w->clauses[c]);
    }
    return s;
}

}  // namespace

TEST(MemoryPlan, SizesAndCut) {
    WCNF* w = instanceFromText("h 1 2 0\nh -1 3 0\nh 2 0\n3 4 -5 0\nh -2 -3 4 0\n");
    SolveRun run{w, {}, {}, {}, {}, {}};
    plan(&run);
    const MemoryRequirements& r = run.req;
    // 5 variables, 5 clauses, 10 occurrences; 4-byte entries round up to 8.
    EXPECT_EQ(r.clauseStates, 160u);
    EXPECT_EQ(r.scores, 40u);
    EXPECT_EQ(r.decreasingVars, 24u);
    EXPECT_EQ(r.falsifiedSoftPos, 24u);
    EXPECT_EQ(r.softWeightLimits, 40u);
    EXPECT_EQ(r.decimationBuffer, 328u);
    EXPECT_EQ(r.twoSatBuffer, 240u);
    EXPECT_EQ(r.storeLog, 40u);
    EXPECT_EQ(r.occurrenceStarts, 48u);
    EXPECT_EQ(r.occurrences, 40u);
    EXPECT_EQ(r.clauseLiterals, 40u);
    uint64_t total = 160 + 40 + 6 * 24 + 40 + 328 + 240 + 40 + 48 + 40 + 40;
    EXPECT_EQ(lorv_calcMemoryRequirements(w, run.varCounts.data(), &run.req), total);

    SearchState s;
    uint8_t* block = reinterpret_cast<uint8_t*>(run.block.data());
    cutWorkingBlock(block, &run.req, &s);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.scores) - block, 160);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.decreasingVars) - block, 200);
    EXPECT_EQ(s.twoSatBuffer - block, static_cast<ptrdiff_t>(160 + 40 + 6 * 24 + 40 + 328));
    EXPECT_EQ(storeLogOffset(&run.req), 160 + 40 + 6 * 24 + 40 + 328 + 240u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.occurrences) - block, static_cast<ptrdiff_t>(total - 80));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.clauseLiterals) - block, static_cast<ptrdiff_t>(total - 40));
    deleteWCNF(w);

    WCNF* empty = instanceFromText("");
    MemoryRequirements none;
    EXPECT_EQ(lorv_calcMemoryRequirements(empty, nullptr, &none), 0u);
    deleteWCNF(empty);
}

// The 32-bit indices of the search: the limits are tested on the counts
// alone, before any clause is read, so records that only claim the sizes do.
TEST(MemoryPlan, CompactIndicesHaveLimits) {
    Clause claimed[2] = {{1, 0, nullptr}, {0, 0, nullptr}};
    WCNF w = {3, 2, 1, nullptr, claimed, nullptr, nullptr};
    EXPECT_TRUE(lorv_fitsCompactIndices(&w));
    w.numClauses = uint64_t{1} << 31;
    EXPECT_FALSE(lorv_fitsCompactIndices(&w));
    w.numClauses = (uint64_t{1} << 31) - 1;
    w.clauses = nullptr;
    w.numVariables = UINT32_MAX;
    EXPECT_FALSE(lorv_fitsCompactIndices(&w));
    w = {3, 2, 1, nullptr, claimed, nullptr, nullptr};
    claimed[0].numLiterals = uint64_t{1} << 31;
    claimed[1].numLiterals = (uint64_t{1} << 31) - 2;
    EXPECT_TRUE(lorv_fitsCompactIndices(&w));
    claimed[1].numLiterals += 1;
    EXPECT_FALSE(lorv_fitsCompactIndices(&w));
}

TEST(Driver, MoveClausesFirstPartitionsInPlace) {
    // S1 S2 H1 S3 H2 -> H1 H2 S1 S3 S2
    WCNF* w = instanceFromText("1 1 0\n1 2 0\nh 3 0\n1 4 0\nh 5 0\n");
    EXPECT_EQ(moveClausesFirst(w, lorv_isWCNFClauseHard), 2u);
    EXPECT_EQ(order(w), "H13 H15 S11 S14 S12 ");
    deleteWCNF(w);
    // A3 B2 C2 D3 E2 -> B2 C2 E2 D3 A3
    w = instanceFromText("h 1 2 3 0\nh 2 3 0\nh 3 4 0\nh 4 5 6 0\nh 5 6 0\n");
    EXPECT_EQ(moveClausesFirst(w, isHard2Clause), 3u);
    EXPECT_EQ(order(w), "H22 H23 H25 H34 H31 ");
    deleteWCNF(w);
    w = instanceFromText("");
    EXPECT_EQ(moveClausesFirst(w, isHard2Clause), 0u);
    deleteWCNF(w);
}

TEST(Driver, EdgesOfTheRun) {
    struct Case {
        const char* text;
        uint64_t maxTries, maxFlips;
        uint32_t status;
        uint64_t cost;  // UINT64_MAX: the stored cost is checked against a recomputation only
    };
    const Case cases[] = {
        {"", 5, 100, 0, 0},                                  // no clauses: cost 0 at once
        {"h 1 2 0\nh -1 0\nh 2 3 0\n", 1, 0, 0, 0},          // hard only, even without flips
        {"h 1 2 0\n3 -1 0\n", 0, 100, 2, UINT64_MAX},        // no try at all
        {"h 1 0\nh 0\n5 -1 0\n", 10, 100, 3, UINT64_MAX},    // an empty hard clause: no search
        {"5 0\nh 1 0\n2 -1 0\n", 10, 100, 1, 7},             // empty soft clause counts, never drawn
        {"4 1 0\n3 -1 0\n", 1, 0, 1, UINT64_MAX},            // maxFlips 0 stores the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WCNF* w = instanceFromText(c.text);
        uint64_t numClauses = w->numClauses;
        SolveRun run{w, {}, {}, {}, {}, {}};
        Result r = solve(&run, c.maxTries, c.maxFlips);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(w->numClauses, numClauses);
        if (c.status <= 1) {
            EXPECT_EQ(costOfStored(run), r.cost);
        } else {
            EXPECT_EQ(r.cost, UINT64_MAX);
        }
        if (c.cost != UINT64_MAX) {
            EXPECT_EQ(r.cost, c.cost);
        }
        deleteWCNF(w);
    }
}

TEST(Driver, ReordersHard2ClausesFirstThenHardThenSoft) {
    WCNF* w = instanceFromText("2 1 0\nh 1 2 3 0\nh -1 0\n1 2 0\nh 0\nh 2 3 0\nh -2 -3 -4 0\n");
    SolveRun run{w, {}, {}, {}, {}, {}};
    solve(&run, 0, 10);
    EXPECT_EQ(order(w), "H11 H0- H22 H31 H32 S12 S11 ");
    deleteWCNF(w);
}

// The flip's own lists, built in the read order and renumbered after the
// clauses are reordered, say what the reordered instance says: per variable
// the occurrences in the order of Variable.literals, per clause its
// literals' variables and its own weight.
TEST(Driver, FlipListsFollowTheReorderedClauses) {
    std::mt19937_64 rng(99);
    for (int round = 0; round < 200; ++round) {
        uint64_t numVariables = 1 + rng() % 9;
        std::string text;
        uint64_t numClauses = rng() % 30;
        for (uint64_t c = 0; c < numClauses; ++c) {
            text += rng() % 2 ? "h" : std::to_string(1 + rng() % 5);
            uint64_t length = rng() % 5;
            for (uint64_t i = 0; i < length; ++i) {
                int64_t v = static_cast<int64_t>(1 + rng() % numVariables);
                text += ' ' + std::to_string(rng() % 2 ? v : -v);
            }
            text += " 0\n";
        }
        WCNF* w = instanceFromText(text);
        ASSERT_NE(w, nullptr) << text;
        SolveRun run{w, {}, {}, {}, {}, {}};
        solve(&run, 1, 0);
        SearchState s;
        cutWorkingBlock(reinterpret_cast<uint8_t*>(run.block.data()), &run.req, &s);
        for (uint64_t v = 0; v < w->numVariables; ++v) {
            const Variable& var = w->variables[v];
            ASSERT_EQ(s.occurrenceStarts[v + 1] - s.occurrenceStarts[v], var.numLiterals) << text;
            for (uint64_t k = 0; k < var.numLiterals; ++k)
                ASSERT_EQ(s.occurrences[s.occurrenceStarts[v] + k],
                          (static_cast<uint64_t>(var.literals[k]->clause - w->clauses) << 1 | var.literals[k]->negated))
                    << text << "variable " << v << " occurrence " << k;
        }
        for (uint64_t c = 0; c < w->numClauses; ++c) {
            const ClauseState& cs = s.clauseStates[c];
            ASSERT_EQ(cs.ownWeight, w->clauses[c].weight) << text;
            ASSERT_EQ(cs.numLiterals, w->clauses[c].numLiterals) << text;
            for (uint64_t i = 0; i < cs.numLiterals; ++i)
                ASSERT_EQ(s.clauseLiterals[cs.firstLiteral + i], w->clauses[c].literals[i].variable) << text;
        }
        deleteWCNF(w);
    }
}

TEST(Driver, StartBuilderFollowsTheShareOfHard2Clauses) {
    struct Case {
        const char* text;
        bool decimation;
    };
    std::string fourOfNine, fiveOfEleven;
    for (int i = 0; i < 9; ++i) fourOfNine += i < 4 ? "h 1 2 0\n" : "h 1 2 3 0\n";
    for (int i = 0; i < 11; ++i) fiveOfEleven += i < 5 ? "h -1 2 0\n" : "h 1 -2 3 0\n";
    const Case cases[] = {
        {"h 1 2 0\nh 1 2 3 0\n", false},  // ratio 5: 2-SAT
        {fourOfNine.c_str(), true},       // ratio 4
        {fiveOfEleven.c_str(), true},     // ratio 4
    };
    for (const Case& c : cases) {
        WCNF* w = instanceFromText(c.text);
        SolveRun run{w, {}, {}, {}, {}, {}};
        Params params = {1, 10, 0, 0, 0, 0, 0, 0, 0};
        plan(&run);
        SearchState s;
        cutWorkingBlock(reinterpret_cast<uint8_t*>(run.block.data()), &run.req, &s);
        std::vector<uint64_t> cursors(w->numVariables);
        buildOccurrences(w, &s, cursors.data());
        std::vector<Literal*> firstLiterals;
        for (uint64_t c = 0; c < w->numClauses; ++c) firstLiterals.push_back(w->clauses[c].literals);
        uint64_t all = w->numClauses;
        w->numClauses = moveClausesFirst(w, lorv_isWCNFClauseHard);
        moveClausesFirst(w, isHard2Clause);
        w->numClauses = all;
        std::vector<uint32_t> newIndex(all);
        renumberOccurrences(w, &s, firstLiterals.data(), newIndex.data());
        buildClauseLiterals(w, &s);
        w->numClauses = w->numHardClauses;
        Params hard = params;
        lorv_params(w, &hard);
        s.numFalsifiedHard = UINT64_MAX;
        bool decimationRan = false;
        solveHard(w, &hard, &s, &run.req, &run.result, &decimationRan);
        EXPECT_EQ(decimationRan, c.decimation) << c.text;
        EXPECT_EQ(s.numFalsifiedHard, 0u);
        deleteWCNF(w);
    }
}

// Set while a test runs lorv_solve: every store must leave exactly the
// current assignment in the result.
const WCNF* storedFrom = nullptr;
uint64_t storesSeen = 0;
bool storesExact = true;

void checkStore(const Result* stored) {
    ++storesSeen;
    for (uint64_t v = 0; v < storedFrom->numVariables; ++v)
        storesExact &= (stored->assignment[v] != 0) == storedFrom->variables[v].value;
}

TEST(Driver, EveryStoreCopiesTheWholeCurrentAssignment) {
    // Long tries with many improvements, and many tries, so that stores
    // follow both short and long runs of flips.
    std::mt19937_64 rng(5);
    for (int round = 0; round < 30; ++round) {
        uint64_t vars = 5 + rng() % 60;
        std::string text;
        for (uint64_t c = 0, n = vars * 4; c < n; ++c) {
            text += rng() % 4 == 0 ? "h" : std::to_string(1 + rng() % 50);
            for (uint64_t k = 0, len = 1 + rng() % 3; k < len; ++k)
                text += (rng() % 2 ? " -" : " ") + std::to_string(1 + rng() % vars);
            text += " 0\n";
        }
        WCNF* w = instanceFromText(text);
        SolveRun run{w, {}, {}, {}, {}, {}};
        storedFrom = w;
        storesSeen = 0;
        storesExact = true;
        lorv_onStore = checkStore;
        lorv_srand(static_cast<unsigned>(round));
        solve(&run, 1 + rng() % 20, 1 + rng() % (vars * 30));
        lorv_onStore = nullptr;
        EXPECT_TRUE(storesExact) << text;
        deleteWCNF(w);
    }
}

TEST(Driver, RandomInstancesStoreOnlyFeasibleResultsOfTheirTrueCost) {
    std::mt19937_64 rng(99);
    for (int round = 0; round < 200; ++round) {
        uint64_t vars = 1 + rng() % 10;
        std::string text;
        for (uint64_t c = 0, n = 1 + rng() % 25; c < n; ++c) {
            text += rng() % 3 == 0 ? "h" : std::to_string(1 + rng() % (round % 2 ? 9 : 1));
            for (uint64_t k = 0, len = rng() % 4; k < len; ++k)
                text += (rng() % 2 ? " -" : " ") + std::to_string(1 + rng() % vars);
            text += " 0\n";
        }
        SCOPED_TRACE(text);
        WCNF* w = instanceFromText(text);
        SolveRun run{w, {}, {}, {}, {}, {}};
        lorv_srand(static_cast<unsigned>(round));
        Result r = solve(&run, 3, 50);
        if (r.status <= 1) {
            EXPECT_EQ(costOfStored(run), r.cost);
            EXPECT_EQ(r.status == 0, r.cost == 0);
        } else {
            EXPECT_EQ(r.cost, UINT64_MAX);
        }
        order(w);  // back pointers
        deleteWCNF(w);
    }
}
