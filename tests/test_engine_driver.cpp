// The memory plan and the solve driver, with the engine's internal routines.
#include "search/random.h"
#include "../src/search/params.cpp"
#include "../src/search/memory_plan.cpp"
#include "../src/search/clause_order.cpp"
#include "../src/search/driver.cpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "instance_builder.h"
#include "support.h"

using namespace Lorvane;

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
    run->result = {2, kNoCost, run->assignment.data()};
}

// Called inside every store of the runs of solve when set.
void (*storeWatch)(const Result* stored) = nullptr;
void watchStore(void*, const Result* stored) { storeWatch(stored); }

// A run drawing from the tests' generator, which then stands where the run left it.
Result solve(SolveRun* run, uint64_t maxTries, uint64_t maxFlips) {
    Params params = {maxTries, maxFlips, 0, 0, 0, 0, 0, 0, 0, false};
    lorv_params(run->wcnf, &params);
    plan(run);
    SearchContext context = {};
    context.random = testGenerator;
    if (storeWatch) context.onStore = watchStore;
    lorv_solve(run->wcnf, &params, reinterpret_cast<uint8_t*>(run->block.data()), &run->req, &run->result, &context);
    testGenerator = context.random;
    return run->result;
}

// The cost of the stored assignment, recomputed; kNoCost when it falsifies a hard clause.
Cost costOfStored(const SolveRun& run) {
    Cost cost = 0;
    for (uint64_t c = 0; c < run.wcnf->numClauses; ++c) {
        const Clause& clause = run.wcnf->clauses[c];
        bool satisfied = false;
        for (uint64_t k = 0; k < clause.numLiterals; ++k)
            satisfied |= (run.assignment[clause.literals[k].variable] != 0) != clause.literals[k].negated;
        if (satisfied) continue;
        if (clause.weight == 0) return kNoCost;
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
    EXPECT_EQ(r.decimationBuffer, 224u);
    EXPECT_EQ(r.twoSatBuffer, 240u);
    EXPECT_EQ(r.storeLog, 40u);
    uint64_t total = 160 + 40 + 6 * 24 + 40 + 224 + 240 + 40;
    EXPECT_EQ(lorv_calcMemoryRequirements(w, run.varCounts.data(), &run.req), total);

    SearchState s;
    uint8_t* block = reinterpret_cast<uint8_t*>(run.block.data());
    cutWorkingBlock(block, &run.req, &s);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.scores) - block, 160);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.decreasingVars) - block, 200);
    EXPECT_EQ(s.twoSatBuffer - block, static_cast<ptrdiff_t>(160 + 40 + 6 * 24 + 40 + 224));
    EXPECT_EQ(storeLogOffset(&run.req), 160 + 40 + 6 * 24 + 40 + 224 + 240u);
    deleteWCNF(w);

    WCNF* empty = instanceFromText("");
    MemoryRequirements none;
    EXPECT_EQ(lorv_calcMemoryRequirements(empty, nullptr, &none), 0u);
    deleteWCNF(empty);
}

// The 32-bit indices of the search: the limits are tested on the counts
// alone, before any clause is read, so records that only claim the sizes do
// (their literal arrays are addresses in a store that is never touched).
TEST(MemoryPlan, CompactIndicesHaveLimits) {
    Literal store[1];
    auto in = [&](uint64_t offset) {
        return reinterpret_cast<Literal*>(reinterpret_cast<uintptr_t>(store) + offset * sizeof(Literal));
    };
    Clause claimed[2] = {{1, 0, nullptr}, {0, 0, nullptr}};
    WCNF w = {3, 2, 1, nullptr, claimed, store, nullptr};
    EXPECT_TRUE(lorv_fitsCompactIndices(&w));
    w.numClauses = uint64_t{1} << 31;
    EXPECT_FALSE(lorv_fitsCompactIndices(&w));
    w = {kMaxVariables, 2, 1, nullptr, claimed, store, nullptr};
    EXPECT_TRUE(lorv_fitsCompactIndices(&w));
    w.numVariables = kMaxVariables + 1;
    EXPECT_FALSE(lorv_fitsCompactIndices(&w));
    w = {3, 2, 1, nullptr, claimed, store, nullptr};
    claimed[0] = {1, uint64_t{1} << 31, in(0)};
    claimed[1] = {0, (uint64_t{1} << 31) - 2, in(uint64_t{1} << 31)};
    EXPECT_TRUE(lorv_fitsCompactIndices(&w));
    claimed[1].numLiterals += 1;
    EXPECT_FALSE(lorv_fitsCompactIndices(&w));
    // Literals beyond what the clauses use count by their place in the store.
    claimed[1] = {0, 2, in(UINT32_MAX - 3)};
    EXPECT_TRUE(lorv_fitsCompactIndices(&w));
    claimed[1].literals = in(UINT32_MAX - 2);
    EXPECT_FALSE(lorv_fitsCompactIndices(&w));
    // Literal arrays of their own, outside any store, are not for the search.
    Literal own[2];
    claimed[1] = {0, 2, own};
    w.literalStore = nullptr;
    EXPECT_FALSE(lorv_fitsCompactIndices(&w));
}

TEST(Driver, MoveClausesFirstPartitionsInPlace) {
    // S1 S2 H1 S3 H2 -> H1 H2 S1 S3 S2
    WCNF* w = instanceFromText("1 1 0\n1 2 0\nh 3 0\n1 4 0\nh 5 0\n");
    uint32_t origins[5] = {0, 1, 2, 3, 4};
    EXPECT_EQ(moveClausesFirst(w, lorv_isWCNFClauseHard, origins), 2u);
    EXPECT_EQ(order(w), "H13 H15 S11 S14 S12 ");
    EXPECT_EQ(std::vector<uint32_t>(origins, origins + 5), (std::vector<uint32_t>{2, 4, 0, 3, 1}));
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
        Cost cost;  // kNoCost: the stored cost is checked against a recomputation only
    };
    const Case cases[] = {
        {"", 5, 100, 0, 0},                                  // no clauses: cost 0 at once
        {"h 1 2 0\nh -1 0\nh 2 3 0\n", 1, 0, 0, 0},          // hard only, even without flips
        {"h 1 2 0\n3 -1 0\n", 0, 100, 2, kNoCost},        // no try at all
        {"h 1 0\nh 0\n5 -1 0\n", 10, 100, 3, kNoCost},    // an empty hard clause: no search
        {"5 0\nh 1 0\n2 -1 0\n", 10, 100, 1, 7},             // empty soft clause counts, never drawn
        {"4 1 0\n3 -1 0\n", 1, 0, 1, kNoCost},            // maxFlips 0 stores the start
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
            EXPECT_EQ(r.cost, kNoCost);
        }
        if (c.cost != kNoCost) {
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

// Once the clauses are reordered, the occurrence entries name every clause
// by its new index and keep the read order (per variable, the clauses they
// name read as the same texts in the same order as in a fresh read), and
// the flip's clause layout says what the reordered clauses say.
TEST(Driver, FlipListsFollowTheReorderedClauses) {
    auto clauseText = [](const WCNF* w, uint64_t c) {
        std::string t = std::to_string(w->clauses[c].weight) + ":";
        for (uint64_t k = 0; k < w->clauses[c].numLiterals; ++k) {
            const Literal& l = w->clauses[c].literals[k];
            t += (l.negated ? " -" : " ") + std::to_string(l.variable + 1);
        }
        return t;
    };
    auto listTexts = [&](const WCNF* w, uint64_t v) {
        std::vector<std::string> texts;
        for (uint64_t k = 0; k < w->variables[v].numLiterals; ++k) {
            uint32_t entry = w->variables[v].literals[k];
            texts.push_back(clauseText(w, occurrenceClause(entry)) + (occurrenceNegated(entry) ? "/-" : "/+"));
        }
        return texts;
    };
    std::mt19937_64 rng(99);
    for (int round = 0; round < 200; ++round) {
        uint64_t numVariables = 1 + rng() % 9;
        std::string text;
        // Some with more clauses than one word of the moved-clause bits holds.
        uint64_t numClauses = round % 4 == 0 ? rng() % 200 : rng() % 30;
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
        WCNF* fresh = instanceFromText(text);
        ASSERT_NE(w, nullptr) << text;
        SolveRun run{w, {}, {}, {}, {}, {}};
        solve(&run, 1, 0);
        ASSERT_TRUE(occurrencesListed(w)) << text;
        for (uint64_t v = 0; v < w->numVariables; ++v) ASSERT_EQ(listTexts(w, v), listTexts(fresh, v)) << text;
        SearchState s;
        cutWorkingBlock(reinterpret_cast<uint8_t*>(run.block.data()), &run.req, &s);
        s.literals = w->literalStore;
        for (uint64_t c = 0; c < w->numClauses; ++c) {
            const ClauseState& cs = s.clauseStates[c];
            ASSERT_EQ(cs.ownWeight, w->clauses[c].weight) << text;
            ASSERT_EQ(cs.numLiterals, w->clauses[c].numLiterals) << text;
            for (uint64_t i = 0; i < cs.numLiterals; ++i)
                ASSERT_EQ(&s.literals[cs.firstLiteral + i], &w->clauses[c].literals[i]) << text;
        }
        deleteWCNF(w);
        deleteWCNF(fresh);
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
        Params params = {1, 10, 0, 0, 0, 0, 0, 0, 0, false};
        plan(&run);
        SearchState s;
        cutWorkingBlock(reinterpret_cast<uint8_t*>(run.block.data()), &run.req, &s);
        uint64_t all = w->numClauses;
        std::vector<uint32_t> origins(all), newIndex(all);
        for (uint64_t c = 0; c < all; ++c) origins[c] = static_cast<uint32_t>(c);
        w->numClauses = moveClausesFirst(w, lorv_isWCNFClauseHard, origins.data());
        moveClausesFirst(w, isHard2Clause, origins.data());
        w->numClauses = all;
        renumberOccurrences(w, origins.data(), newIndex.data());
        recordClauseRanges(w, &s);
        w->numClauses = w->numHardClauses;
        Params hard = params;
        lorv_params(w, &hard);
        s.numFalsifiedHard = UINT64_MAX;
        bool decimationRan = false;
        SearchContext context = {};
        context.random = testGenerator;
        s.random = &context.random;
        PassPoll pass = {nullptr, nullptr, false};
        ::Run phase = {&context, &run.result, false, 1, 0, 0, kPollFlips, false, &pass};
        solveHard(w, &hard, &s, &run.req, &phase, &decimationRan);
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
        storeWatch = checkStore;
        lorv_srand(static_cast<unsigned>(round));
        solve(&run, 1 + rng() % 20, 1 + rng() % (vars * 30));
        storeWatch = nullptr;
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
            EXPECT_EQ(r.cost, kNoCost);
        }
        EXPECT_TRUE(occurrencesListed(w));  // the links survive the run
        deleteWCNF(w);
    }
}
