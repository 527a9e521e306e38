// The search state: building it, flipping, and keeping it exact under flips
// and clause weighting, checked against a recomputation from scratch.

#include "search/random.h"
#include "../src/search/params.cpp"
#include "../src/search/memory_plan.cpp"
#include "../src/search/clause_order.cpp"
#include "../src/search/driver.cpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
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
    Params params{};

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() { deleteWCNF(wcnf); }
    SearchState* state() { return &sb.state; }
};

// values[i] is the value of variable i, as '0' or '1'.
void setValues(WCNF* wcnf, const std::string& values) {
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) wcnf->variables[v].value = values.at(v) == '1';
}

void setRandomValues(WCNF* wcnf, std::mt19937_64& rng) {
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) wcnf->variables[v].value = rng() & 1;
}

// Loads the text, cuts the state and builds it for the given values with
// every dynamic weight 1.
void build(Engine* e, const std::string& text, const std::string& values) {
    e->wcnf = instanceFromText(text);
    ASSERT_NE(e->wcnf, nullptr) << text;
    cutStateBlock(e->wcnf, &e->sb);
    setValues(e->wcnf, values);
    resetWeights(e->wcnf, &e->params, e->state());
    initAlgo(e->wcnf, e->state(), &e->cost);
}

std::vector<uint64_t> listIndices(const WCNF*, const uint32_t* list, uint64_t count) {
    return std::vector<uint64_t>(list, list + count);
}

std::vector<uint64_t> numTrueLits(const SearchState* s, uint64_t count) {
    std::vector<uint64_t> out;
    for (uint64_t c = 0; c < count; ++c) out.push_back(s->clauseStates[c].numTrueLits);
    return out;
}

// Random instance text with everything the reader accepts: repeated literals,
// tautologies, clauses without literals, variables that never occur, hard and
// weighted soft clauses. With hardFirst the hard clauses stand at the front,
// as the driver leaves them.
struct Shape {
    uint64_t numVariables;
    uint64_t numClauses;
    uint64_t maxLength;
    double hardFraction;
    uint64_t maxWeight;
    double repeatChance;  // per literal, to copy an earlier one or its negation
    bool hardFirst;
};

std::string randomInstance(std::mt19937_64& rng, const Shape& shape) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::string hard, soft;
    for (uint64_t c = 0; c < shape.numClauses; ++c) {
        bool isHard = chance(rng) < shape.hardFraction;
        std::string line = isHard ? "h" : std::to_string(1 + rng() % shape.maxWeight);
        uint64_t length = rng() % (shape.maxLength + 1);
        std::vector<int64_t> lits;
        for (uint64_t i = 0; i < length; ++i) {
            if (!lits.empty() && chance(rng) < shape.repeatChance) {
                int64_t earlier = lits[rng() % lits.size()];
                lits.push_back(rng() & 1 ? earlier : -earlier);
                continue;
            }
            // Every third variable is left out, so some never occur.
            int64_t v = static_cast<int64_t>(rng() % shape.numVariables) + 1;
            if (v % 3 == 0 && v != static_cast<int64_t>(shape.numVariables)) ++v;
            lits.push_back(rng() & 1 ? v : -v);
        }
        for (int64_t l : lits) {
            line += ' ';
            line += std::to_string(l);
        }
        line += " 0\n";
        (isHard || !shape.hardFirst ? hard : soft) += line;
    }
    return hard + soft;
}

Params randomParams(std::mt19937_64& rng) {
    const uint64_t probs[] = {0, 100000, 500000, 1000000};
    Params p{};
    p.bmsSize = rng() % 6;
    p.hardWeightInc = rng() % 4;
    p.softWeightInc = rng() % 5;
    p.softLimitFactor = 1 + rng() % 3;
    p.softLimitOffset = rng() % 6;
    p.hardSmoothProb = probs[rng() % 4];
    p.softSmoothProb = probs[rng() % 4];
    return p;
}

// A walk that mixes the search's own steps (selection, which weights the
// clauses when stuck, then the flip) with flips of random variables, and
// compares the whole state with a recomputation after every change.
void walkAndCheck(Engine* e, uint64_t steps, std::mt19937_64& rng) {
    WCNF* wcnf = e->wcnf;
    SearchState* s = e->state();
    Cost bestCost = UINT64_MAX;
    ASSERT_EQ(checkState(wcnf, s, e->cost), "") << "after initAlgo";
    for (uint64_t step = 0; step < steps; ++step) {
        bool anyFalsified = s->numFalsifiedHard + s->numFalsifiedSoft > 0;
        Variable* v;
        if (anyFalsified && rng() % 4 != 0) {
            bool hardFalsified = s->numFalsifiedHard != 0;
            if (!hardFalsified && e->cost < bestCost) bestCost = e->cost;
            v = selectVariable(wcnf, &e->params, bestCost, e->cost, hardFalsified, s);
            ASSERT_EQ(checkState(wcnf, s, e->cost), "") << "after selection, step " << step;
        } else {
            if (wcnf->numVariables == 0) return;
            v = &wcnf->variables[rng() % wcnf->numVariables];
        }
        flipVariable(v, wcnf, s, &e->cost);
        ASSERT_EQ(checkState(wcnf, s, e->cost), "") << "after flipping " << (v - wcnf->variables) << ", step " << step;
    }
}

void startRandomRun(Engine* e, std::mt19937_64& rng) {
    setRandomValues(e->wcnf, rng);
    resetWeights(e->wcnf, &e->params, e->state());
    initAlgo(e->wcnf, e->state(), &e->cost);
}

TEST(SearchState, WorkedExample) {
    Engine e;
    // x y z are variables 0 1 2.
    build(&e, "h 1 2 0\n5 -1 0\n3 2 -3 0\n", "101");
    SearchState* s = e.state();
    EXPECT_EQ(numTrueLits(s, 3), (std::vector<uint64_t>{1, 0, 0}));
    EXPECT_EQ(std::vector<int64_t>(s->scores, s->scores + 3), (std::vector<int64_t>{0, 1, 1}));
    EXPECT_EQ(listIndices(e.wcnf, s->decreasingVars, s->numDecreasingVars), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(listIndices(e.wcnf, s->falsifiedSoft, s->numFalsifiedSoft), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(s->numFalsifiedHard, 0u);
    EXPECT_EQ(s->clauseStates[0].critVar, 0u);
    EXPECT_EQ(e.cost, 8u);

    flipVariable(&e.wcnf->variables[1], e.wcnf, s, &e.cost);
    EXPECT_EQ(std::vector<int64_t>(s->scores, s->scores + 3), (std::vector<int64_t>{1, -1, 0}));
    EXPECT_EQ(numTrueLits(s, 3), (std::vector<uint64_t>{2, 0, 1}));
    EXPECT_EQ(listIndices(e.wcnf, s->decreasingVars, s->numDecreasingVars), (std::vector<uint64_t>{0}));
    EXPECT_EQ(listIndices(e.wcnf, s->falsifiedSoft, s->numFalsifiedSoft), (std::vector<uint64_t>{1}));
    EXPECT_EQ(s->clauseStates[2].critVar, 1u);
    EXPECT_EQ(e.cost, 5u);
    EXPECT_EQ(checkState(e.wcnf, s, e.cost), "");
}

TEST(SearchState, InitAlgoListsStandInIndexOrder) {
    Engine e;
    build(&e, "h 1 0\n2 2 0\nh 3 0\n7 1 2 0\n1 -4 0\nh 2 3 0\n4 4 0\n", "0000");
    SearchState* s = e.state();
    EXPECT_EQ(listIndices(e.wcnf, s->falsifiedHard, s->numFalsifiedHard), (std::vector<uint64_t>{0, 2, 5}));
    EXPECT_EQ(listIndices(e.wcnf, s->falsifiedSoft, s->numFalsifiedSoft), (std::vector<uint64_t>{1, 3, 6}));
    EXPECT_EQ(listIndices(e.wcnf, s->decreasingVars, s->numDecreasingVars), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(e.cost, 13u);
    EXPECT_EQ(checkState(e.wcnf, s, e.cost), "");
}

// Clauses without literals are falsified by every assignment: a soft one
// counts in the cost for good, but neither kind enters a list that the
// selection draws from, and no flip moves them.
TEST(SearchState, ClausesWithoutLiteralsCountButAreNeverListed) {
    Engine e;
    build(&e, "h 0\n6 0\n2 1 0\nh -1 0\n", "0");
    SearchState* s = e.state();
    EXPECT_EQ(e.cost, 8u);
    EXPECT_EQ(s->numFalsifiedHard, 0u);
    EXPECT_EQ(listIndices(e.wcnf, s->falsifiedSoft, s->numFalsifiedSoft), (std::vector<uint64_t>{2}));
    EXPECT_EQ(s->falsifiedHardPos[0], kNotListed);
    EXPECT_EQ(s->falsifiedSoftPos[1], kNotListed);
    EXPECT_EQ(s->scores[0], 0);

    flipVariable(&e.wcnf->variables[0], e.wcnf, s, &e.cost);
    EXPECT_EQ(e.cost, 6u);
    EXPECT_EQ(s->numFalsifiedSoft, 0u);
    EXPECT_EQ(listIndices(e.wcnf, s->falsifiedHard, s->numFalsifiedHard), (std::vector<uint64_t>{3}));
    EXPECT_EQ(checkState(e.wcnf, s, e.cost), "");
}

// Repeated literals and tautologies, over every start assignment and every
// pair of flips. Repeats are where a walk to the one true literal left can
// meet an occurrence of the flipped variable that the flip has not counted
// yet.
TEST(SearchState, RepeatedLiteralsKeepScoresExact) {
    const char* cases[] = {
        "h 1 1 2 0\n",          "h 1 -1 0\n",         "3 1 1 0\n",
        "3 1 1 -1 2 0\n",       "h 1 2 1 2 0\n",      "2 -1 1 1 0\n",
        "h 1 2 -1 3 0\n4 1 1 1 0\nh -2 -2 3 0\n",    "5 2 1 -2 -1 3 0\n1 -3 -3 0\n",
    };
    for (const char* text : cases) {
        WCNF* probe = instanceFromText(text);
        ASSERT_NE(probe, nullptr) << text;
        uint64_t n = probe->numVariables;
        deleteWCNF(probe);
        for (uint64_t start = 0; start < (1u << n); ++start) {
            std::string values;
            for (uint64_t v = 0; v < n; ++v) values += (start >> v & 1) ? '1' : '0';
            for (uint64_t first = 0; first < n; ++first) {
                for (uint64_t second = 0; second < n; ++second) {
                    Engine e;
                    build(&e, text, values);
                    ASSERT_EQ(checkState(e.wcnf, e.state(), e.cost), "") << text << values;
                    flipVariable(&e.wcnf->variables[first], e.wcnf, e.state(), &e.cost);
                    ASSERT_EQ(checkState(e.wcnf, e.state(), e.cost), "") << text << values << " flip " << first;
                    flipVariable(&e.wcnf->variables[second], e.wcnf, e.state(), &e.cost);
                    ASSERT_EQ(checkState(e.wcnf, e.state(), e.cost), "")
                        << text << values << " flips " << first << " " << second;
                }
            }
        }
    }
}

TEST(SearchState, TautologyFlipChangesNoScoreCostOrList) {
    Engine e;
    build(&e, "4 1 -1 0\n3 2 0\n", "00");
    SearchState* s = e.state();
    std::vector<int64_t> scores(s->scores, s->scores + 2);
    flipVariable(&e.wcnf->variables[0], e.wcnf, s, &e.cost);
    EXPECT_EQ(std::vector<int64_t>(s->scores, s->scores + 2), scores);
    EXPECT_EQ(e.cost, 3u);
    EXPECT_EQ(listIndices(e.wcnf, s->falsifiedSoft, s->numFalsifiedSoft), (std::vector<uint64_t>{1}));
    EXPECT_EQ(s->clauseStates[0].numTrueLits, 1u);
    EXPECT_EQ(s->clauseStates[0].critVar, 0u);
}

TEST(SearchState, RandomInstancesStayExactUnderFlipsAndWeighting) {
    std::mt19937_64 rng(20240611);
    lorv_srand(7);
    for (int round = 0; round < 300; ++round) {
        Shape shape{1 + rng() % 12, rng() % 25, 1 + rng() % 5, (rng() % 3) / 2.0, 1 + rng() % 9, 0.15, false};
        Engine e;
        e.wcnf = instanceFromText(randomInstance(rng, shape));
        ASSERT_NE(e.wcnf, nullptr);
        cutStateBlock(e.wcnf, &e.sb);
        e.params = randomParams(rng);
        // Several runs on one state, as the driver's tries do.
        for (int run = 0; run < 3; ++run) {
            startRandomRun(&e, rng);
            walkAndCheck(&e, 200, rng);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(SearchState, LargerRandomInstancesStayExactOverThousandsOfSteps) {
    std::mt19937_64 rng(99);
    lorv_srand(11);
    for (int round = 0; round < 4; ++round) {
        Shape shape{200, 900, 6, round * 0.3, 1 + round * 40u, 0.05, false};
        Engine e;
        e.wcnf = instanceFromText(randomInstance(rng, shape));
        ASSERT_NE(e.wcnf, nullptr);
        cutStateBlock(e.wcnf, &e.sb);
        e.params = randomParams(rng);
        e.params.bmsSize = 3;
        startRandomRun(&e, rng);
        walkAndCheck(&e, 5000, rng);
        if (HasFatalFailure()) return;
    }
}

// The hard-only view: the state covers the hard clauses at the front, and
// the entries of the clauses beyond the view are left as they were.
TEST(SearchState, HardOnlyViewStaysExactAndLeavesSoftEntriesAlone) {
    std::mt19937_64 rng(4242);
    lorv_srand(3);
    for (int round = 0; round < 100; ++round) {
        Shape shape{1 + rng() % 10, 1 + rng() % 25, 1 + rng() % 4, 0.5, 5, 0.15, true};
        Engine e;
        e.wcnf = instanceFromText(randomInstance(rng, shape));
        ASSERT_NE(e.wcnf, nullptr);
        cutStateBlock(e.wcnf, &e.sb);
        e.params = randomParams(rng);
        // A full run first, so that the soft entries hold real values.
        startRandomRun(&e, rng);
        uint64_t full = e.wcnf->numClauses;
        e.wcnf->numClauses = e.wcnf->numHardClauses;
        std::vector<uint64_t> before = e.sb.block;
        startRandomRun(&e, rng);
        walkAndCheck(&e, 150, rng);
        EXPECT_EQ(e.cost, 0u);
        SearchState* s = e.state();
        for (uint64_t c = e.wcnf->numClauses; c < full; ++c) {
            auto same = [&](const auto* entry) {
                size_t offset = reinterpret_cast<const uint8_t*>(entry) - reinterpret_cast<const uint8_t*>(e.sb.block.data());
                return std::memcmp(reinterpret_cast<const uint8_t*>(before.data()) + offset, entry, sizeof *entry) == 0;
            };
            EXPECT_TRUE(same(&s->clauseStates[c]) && same(&s->falsifiedHardPos[c]) && same(&s->falsifiedSoftPos[c]) &&
                        same(&s->softWeightLimits[c]))
                << "clause " << c;
        }
        e.wcnf->numClauses = full;
        // The hard clauses' counts that the view's flips kept let the full
        // start skip their walks: it must build exactly the state (lists in
        // the same order) that a walk over every clause builds.
        std::vector<uint64_t> kept = e.sb.block;
        resetWeights(e.wcnf, &e.params, s);
        Cost shortcutCost = 0;
        initAlgo(e.wcnf, s, &shortcutCost, e.wcnf->numHardClauses);
        std::vector<uint64_t> shortcut = e.sb.block;
        std::copy(kept.begin(), kept.end(), e.sb.block.begin());
        resetWeights(e.wcnf, &e.params, s);
        Cost fullCost = 0;
        initAlgo(e.wcnf, s, &fullCost);
        EXPECT_EQ(fullCost, shortcutCost);
        EXPECT_TRUE(e.sb.block == shortcut) << "round " << round;
        if (HasFatalFailure()) return;
    }
}

TEST(SearchState, FlipOutsideTheViewChangesOnlyTheValue) {
    Engine e;
    build(&e, "h 1 2 0\nh -1 0\n3 3 0\n2 -3 2 0\n", "000");
    e.wcnf->numClauses = 2;
    resetWeights(e.wcnf, &e.params, e.state());
    initAlgo(e.wcnf, e.state(), &e.cost);
    std::vector<uint64_t> before = e.sb.block;
    bool value = e.wcnf->variables[2].value;
    Cost cost = e.cost;
    flipVariable(&e.wcnf->variables[2], e.wcnf, e.state(), &e.cost);
    EXPECT_EQ(e.wcnf->variables[2].value, !value);
    EXPECT_EQ(e.sb.block, before);
    EXPECT_EQ(e.cost, cost);
    e.wcnf->numClauses = 4;
}

// Real instances, each from a random assignment. The larger ones only with
// LORVANE_LONG set, since every step is checked against a full recomputation.
TEST(SearchState, BenchmarkInstancesStayExact) {
    std::vector<std::string> files = benchInstances();
    if (files.empty()) GTEST_SKIP() << "no shared benchmark instances";
    const char* longRun = std::getenv("LORVANE_LONG");
    bool all = longRun && *longRun;
    std::mt19937_64 rng(5);
    lorv_srand(5);
    int checked = 0;
    for (const std::string& file : files) {
        Engine e;
        std::string error;
        e.wcnf = loadInstance(file, &error);
        ASSERT_NE(e.wcnf, nullptr) << file << ": " << error;
        if (!all && e.wcnf->numClauses > 12000) continue;
        SCOPED_TRACE(file);
        cutStateBlock(e.wcnf, &e.sb);
        lorv_params(e.wcnf, &e.params);
        startRandomRun(&e, rng);
        walkAndCheck(&e, e.wcnf->numClauses > 12000 ? 300 : 2000, rng);
        if (HasFatalFailure()) return;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

}  // namespace
