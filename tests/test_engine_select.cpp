// Variable selection: the greedy sample, the stuck step's clause weighting,
// the pick from a falsified clause, and the order and number of random draws.

#include "search/random.h"
#include "../src/search/params.cpp"
#include "../src/search/memory_plan.cpp"
#include "../src/search/clause_order.cpp"
#include "../src/search/driver.cpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_support.h"
#include "support.h"

using namespace Lorvane;

namespace {

struct Engine {
    WCNF* wcnf = nullptr;
    StateBlock sb;
    Cost cost = 0;

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() { deleteWCNF(wcnf); }
    SearchState* state() { return &sb.state; }
};

// Builds the state for the values ('0'/'1' per variable) with the given
// dynamic weights (1 for clauses not listed) and soft limits from params.
void build(Engine* e, const std::string& text, const std::string& values, const std::vector<uint64_t>& weights,
           const Params& params) {
    e->wcnf = instanceFromText(text);
    ASSERT_NE(e->wcnf, nullptr) << text;
    cutStateBlock(e->wcnf, &e->sb);
    for (uint64_t v = 0; v < e->wcnf->numVariables; ++v) e->wcnf->variables[v].value = values.at(v) == '1';
    resetWeights(e->wcnf, &params, e->state());
    for (uint64_t c = 0; c < weights.size(); ++c) e->state()->clauseStates[c].weight = weights[c];
    initAlgo(e->wcnf, e->state(), &e->cost);
}

// The first values lorv_rand() gives after lorv_srand(seed).
std::vector<uint64_t> randSequence(unsigned seed, size_t n) {
    lorv_srand(seed);
    std::vector<uint64_t> out(n);
    for (uint64_t& x : out) x = static_cast<uint64_t>(lorv_rand());
    return out;
}

// The number of lorv_rand() calls made since lorv_srand(seed), read from the value that
// the next call gives.
uint64_t drawsSince(unsigned seed) {
    uint64_t next = static_cast<uint64_t>(lorv_rand());
    std::vector<uint64_t> seq = randSequence(seed, 400);
    for (uint64_t k = 0; k < seq.size(); ++k)
        if (seq[k] == next) return k;
    return UINT64_MAX;
}

Params paramsWith(uint64_t bmsSize) {
    Params p{};
    p.bmsSize = bmsSize;
    return p;
}

// Six soft unit clauses, all falsified, so every variable is decreasing with
// its clause's dynamic weight as score; the list holds them in index order.
// Scores 3 1 3 1 3 2: draws of equal best scores are common.
TEST(Greedy, TakesTheBestOfBmsDrawsAndTheEarliestOfEqualScores) {
    const uint64_t sizes[] = {0, 1, 2, 3, 7, 50};
    const std::vector<int64_t> scores = {3, 1, 3, 1, 3, 2};
    bool sawTieBetweenVariables = false;
    for (uint64_t bmsSize : sizes) {
        for (unsigned seed = 1; seed <= 40; ++seed) {
            Engine e;
            Params params = paramsWith(bmsSize);
            build(&e, "1 1 0\n1 2 0\n1 3 0\n1 4 0\n1 5 0\n1 6 0\n", "000000", {3, 1, 3, 1, 3, 2}, params);
            ASSERT_EQ(e.state()->numDecreasingVars, 6u);
            std::vector<uint64_t> before = e.sb.block;

            uint64_t numDraws = bmsSize <= 1 ? 1 : bmsSize;
            std::vector<uint64_t> seq = randSequence(seed, numDraws);
            uint64_t expected = seq[0] % 6;
            for (uint64_t k = 1; k < numDraws; ++k) {
                uint64_t drawn = seq[k] % 6;
                if (scores[drawn] > scores[expected]) expected = drawn;
                else if (scores[drawn] == scores[expected] && drawn != expected) sawTieBetweenVariables = true;
            }

            lorv_srand(seed);
            Variable* picked = selectVariable(e.wcnf, &params, 0, e.cost, false, e.state());
            EXPECT_EQ(picked - e.wcnf->variables, static_cast<int64_t>(expected)) << bmsSize << " " << seed;
            EXPECT_EQ(drawsSince(seed), numDraws) << bmsSize;
            EXPECT_EQ(e.sb.block, before) << "the greedy step changes nothing";
        }
    }
    EXPECT_TRUE(sawTieBetweenVariables);
}

TEST(Greedy, ASingleDecreasingVariableIsTakenWhateverTheSampleSize) {
    for (uint64_t bmsSize : {0u, 1u, 5u}) {
        Engine e;
        Params params = paramsWith(bmsSize);
        build(&e, "1 1 0\nh -2 0\n1 2 0\n", "00", {}, params);
        ASSERT_EQ(e.state()->numDecreasingVars, 1u);
        lorv_srand(3);
        EXPECT_EQ(selectVariable(e.wcnf, &params, 0, e.cost, false, e.state()), &e.wcnf->variables[0]);
        EXPECT_EQ(drawsSince(3), bmsSize <= 1 ? 1 : bmsSize);
    }
}

// One stuck step (no variable of positive score) per row: which weights move,
// how many numbers are drawn, and which variable comes back.
struct StuckCase {
    const char* name;
    const char* text;
    const char* values;
    std::vector<uint64_t> weights;  // dynamic weights before the step
    Params params;
    Cost bestCost;
    bool hardFalsified;
    std::vector<uint64_t> expectedWeights;
    uint64_t expectedDraws;
    uint64_t expectedVariable;
};

// Variables a b; the hard clauses are satisfied, soft -a is falsified (cost 1).
const char* kHardSatisfied = "h 1 0\nh 2 0\nh 1 2 0\n1 -1 0\n9 2 0\n";
// Variables a b c; hard a is falsified, and so is soft c (cost 1).
const char* kHardFalsified = "h 1 0\nh -1 0\nh 2 0\n1 3 0\nh -3 0\n7 2 0\n";
constexpr uint64_t kAlways = 1000000;

constexpr Params weighting(uint64_t hardInc, uint64_t softInc, uint64_t limitOffset, uint64_t hardSmoothProb,
                           uint64_t softSmoothProb) {
    return Params{0, 0, 0, hardInc, softInc, 1, limitOffset, hardSmoothProb, softSmoothProb, false};
}

const StuckCase kStuckCases[] = {
    {"hard smoothing lowers satisfied hard weights above the increment", kHardSatisfied, "11", {5, 2, 7, 1, 6},
     weighting(2, 1, 0, kAlways, 0), UINT64_MAX, false, {3, 2, 5, 1, 6}, 2, 0},
    {"hard smoothing probability 0 raises, and no hard clause is falsified", kHardSatisfied, "11", {5, 2, 7, 1, 6},
     weighting(2, 1, 0, 0, 0), UINT64_MAX, false, {5, 2, 7, 1, 6}, 2, 0},
    {"soft raise below the limit when the cost is not below the best", kHardSatisfied, "11", {5, 2, 7, 1, 6},
     weighting(2, 3, 5, 0, 0), 1, false, {5, 2, 7, 4, 6}, 3, 0},
    {"no soft raise at the limit", kHardSatisfied, "11", {5, 2, 7, 1, 6},
     weighting(2, 3, 0, 0, 0), 1, false, {5, 2, 7, 1, 6}, 3, 0},
    {"a falsified hard clause: raise despite smoothing probability 1, no soft raise, pick from hard",
     kHardFalsified, "010", {1, 4, 3, 1, 5, 4}, weighting(2, 1, 10, kAlways, 0), 0, true, {3, 4, 3, 1, 5, 4}, 3, 0},
    {"soft smoothing while a hard clause is falsified", kHardFalsified, "010", {1, 4, 3, 1, 5, 4},
     weighting(2, 1, 10, 0, kAlways), 0, true, {3, 4, 3, 1, 5, 3}, 3, 0},
    {"cost below the best: no soft stage and no draw for it", kHardFalsified, "010", {1, 4, 3, 1, 5, 4},
     weighting(2, 1, 10, 0, kAlways), 2, true, {3, 4, 3, 1, 5, 4}, 2, 0},
    {"the pick takes the earliest of equal scores", "2 2 1 0\nh -1 0\nh -2 0\n", "00", {1, 3, 3},
     weighting(1, 1, 0, 0, 0), UINT64_MAX, false, {1, 3, 3}, 2, 1},
    {"the pick takes the highest score", "2 2 1 0\nh -1 0\nh -2 0\n", "00", {1, 2, 3},
     weighting(1, 1, 0, 0, 0), UINT64_MAX, false, {1, 2, 3}, 2, 0},
};

TEST(StuckStep, WeightsDrawsAndPick) {
    for (const StuckCase& k : kStuckCases) {
        SCOPED_TRACE(k.name);
        Engine e;
        build(&e, k.text, k.values, k.weights, k.params);
        ASSERT_EQ(e.state()->numDecreasingVars, 0u);
        lorv_srand(17);
        Variable* picked = selectVariable(e.wcnf, &k.params, k.bestCost, e.cost, k.hardFalsified, e.state());
        EXPECT_EQ(drawsSince(17), k.expectedDraws);
        std::vector<uint64_t> weightsAfter;
        for (uint64_t c = 0; c < e.wcnf->numClauses; ++c) weightsAfter.push_back(e.state()->clauseStates[c].weight);
        EXPECT_EQ(weightsAfter, k.expectedWeights);
        EXPECT_EQ(picked, &e.wcnf->variables[k.expectedVariable]);
        EXPECT_EQ(checkState(e.wcnf, e.state(), e.cost), "");
    }
}

// Soft weight 1 with limit 1 * 1 + 9 = 10 and increment 4: 1, 5, 9, 13, then
// no more. The hard clause's weight keeps the variable's score negative, so
// every call is a stuck step.
TEST(StuckStep, SoftWeightGrowsToItsLimitAndStops) {
    Params params = weighting(0, 4, 9, 0, 0);
    Engine e;
    build(&e, "h -1 0\n1 1 0\n", "0", {100, 1}, params);
    std::vector<uint64_t> seen;
    for (int step = 0; step < 5; ++step) {
        ASSERT_EQ(e.state()->numDecreasingVars, 0u);
        selectVariable(e.wcnf, &params, 0, e.cost, false, e.state());
        seen.push_back(e.state()->clauseStates[1].weight);
        ASSERT_EQ(checkState(e.wcnf, e.state(), e.cost), "");
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{5, 9, 13, 13, 13}));
}

// Hard weights have no upper bound, and the pick comes from a falsified
// clause at the position of the last draw.
TEST(StuckStep, PicksTheFalsifiedClauseAtTheDrawnPosition) {
    Params params = weighting(1, 1, 0, 0, 0);
    for (unsigned seed = 1; seed <= 20; ++seed) {
        Engine e;
        // Hard units a b c falsified; the negated units outweigh them.
        build(&e, "h 1 0\nh 2 0\nh 3 0\nh -1 0\nh -2 0\nh -3 0\n2 1 2 3 0\n", "000",
              {1, 1, 1, 50, 50, 50}, params);
        std::vector<uint32_t> listed(e.state()->falsifiedHard, e.state()->falsifiedHard + 3);
        std::vector<uint64_t> seq = randSequence(seed, 3);
        lorv_srand(seed);
        Variable* picked = selectVariable(e.wcnf, &params, 0, e.cost, true, e.state());
        const Clause* drawn = &e.wcnf->clauses[listed[seq[2] % 3]];
        EXPECT_EQ(picked - e.wcnf->variables, static_cast<int64_t>(drawn->literals[0].variable));
        EXPECT_EQ(e.state()->clauseStates[0].weight, 2u);
    }
}

}  // namespace
