// The automatic search parameters chosen from the shape of the instance.

#include "../src/search/params.cpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using namespace Lorvane;

namespace {

// n soft clauses of the weight, each with `length` literals.
std::string softClauses(uint64_t n, const std::string& weight, uint64_t length) {
    std::string out;
    for (uint64_t c = 0; c < n; ++c) {
        out += weight;
        // Literals start at 1 because 0 ends a clause, and they are distinct positive variables:
        // softClauses(2, "7", 3) gives the line "7 1 2 3 0" twice.
        for (uint64_t i = 1; i <= length; ++i) {
            out += ' ';
            out += std::to_string(i);
        }
        out += " 0\n";
    }
    return out;
}

struct ParamsCase {
    const char* name;
    std::string text;
    // bmsSize, hardWeightInc, softWeightInc, softLimitFactor, softLimitOffset, hardSmoothProb, softSmoothProb
    std::vector<uint64_t> expected;
};

// Values stand in the order of ParamsCase::expected. Also the set for an instance with hard
// clauses alone, however many there are.
const std::vector<uint64_t> kUnweightedHard = {50, 1, 1, 10, 500, 100, 10};
// Expected whenever there is no hard clause and the weights are all 1, and for the empty instance
// too.
const std::vector<uint64_t> kUnweightedSoft = {94, 1, 1, 397, 550, 0, 2000};

// The factor is 1000 divided by the whole-number average soft weight, and at least 1: weights 2
// and 4 average 3 and give 333, weights 2 and 3 average 2 and give 500, and an average of 1001
// gives 0, raised to 1. longClauses means an average soft length above 100, so 100 is still short
// and 303 / 3 = 101 is long.
std::vector<uint64_t> weightedHard(uint64_t factor, bool longClauses) {
    return {50, longClauses ? 300u : 10u, longClauses ? 100u : 3u, factor, 50, 20, 2};
}

TEST(Params, ChosenFromTheShapeOfTheInstance) {
    const std::string hard = "h 1 -2 0\n";
    const ParamsCase cases[] = {
        {"unweighted with hard clauses, long soft clauses", hard + softClauses(3, "1", 150), kUnweightedHard},
        {"hard clauses only", hard + hard, kUnweightedHard},
        {"unweighted, no hard clause", softClauses(4, "1", 2), kUnweightedSoft},
        {"no clauses", "", kUnweightedSoft},
        {"weighted, no hard clause", softClauses(2, "1", 1) + softClauses(1, "7", 1), {22, 0, 1, 1, 0, 0, 1000}},
        {"weights 1 and 2: average 1", hard + "1 1 0\n2 2 0\n", weightedHard(1000, false)},
        {"average weight 3", hard + "2 1 0\n4 1 0\n", weightedHard(333, false)},
        {"average weight 1000", hard + "999 1 0\n1001 1 0\n", weightedHard(1, false)},
        {"average weight 1001: quotient 0", hard + "1000 1 0\n1002 1 0\n", weightedHard(1, false)},
        {"average length exactly 100", hard + softClauses(1, "2", 100) + softClauses(1, "3", 100),
         weightedHard(500, false)},
        {"length sum 303 over 3 soft clauses", hard + softClauses(2, "2", 101) + softClauses(1, "3", 101),
         weightedHard(500, true)},
        // Sums of 2^64 and 2^64 + 1 from the largest weights, 0 and 1 in 64 bits.
        {"weight sum wrapping to 0", hard + "9223372036854775807 1 0\n9223372036854775807 1 0\n2 1 0\n",
         weightedHard(1, false)},
        {"weight sum wrapping to 1, below the soft count",
         hard + "9223372036854775807 1 0\n9223372036854775807 1 0\n3 1 0\n", weightedHard(1, false)},
    };
    for (const ParamsCase& k : cases) {
        SCOPED_TRACE(k.name);
        WCNF* wcnf = instanceFromText(k.text);
        ASSERT_NE(wcnf, nullptr);
        // The nonzero start values of maxTries and maxFlips show below that lorv_params leaves
        // these two alone.
        Params p{12345, 678, 0, 0, 0, 0, 0, 0, 0, false};
        lorv_params(wcnf, &p);
        EXPECT_EQ((std::vector<uint64_t>{p.bmsSize, p.hardWeightInc, p.softWeightInc, p.softLimitFactor,
                                         p.softLimitOffset, p.hardSmoothProb, p.softSmoothProb}),
                  k.expected);
        EXPECT_EQ(p.maxTries, 12345u);
        EXPECT_EQ(p.maxFlips, 678u);
        deleteWCNF(wcnf);
    }
}

// The hard-clause phase asks for its parameters on the hard-only view of a
// weighted instance and gets the hard-only set.
TEST(Params, HardOnlyViewOfAWeightedInstance) {
    // The soft weights 5 and 9 average 7, and 1000 / 7 gives the factor 142.
    WCNF* wcnf = instanceFromText("h 1 0\nh -1 2 0\n5 1 0\n9 2 0\n");
    ASSERT_NE(wcnf, nullptr);
    Params p{};
    lorv_params(wcnf, &p);
    EXPECT_EQ(p.softLimitFactor, 142u);
    // The hard clauses come first in the text, so lowering the count to 2 leaves just them in
    // view. The same p is reused, so the weighted values from the first call have to be
    // overwritten.
    wcnf->numClauses = wcnf->numHardClauses;
    lorv_params(wcnf, &p);
    EXPECT_EQ((std::vector<uint64_t>{p.bmsSize, p.hardWeightInc, p.softWeightInc, p.softLimitFactor,
                                     p.softLimitOffset, p.hardSmoothProb, p.softSmoothProb}),
              kUnweightedHard);
    // Puts back the full count, two hard and two soft clauses, before the instance is freed.
    wcnf->numClauses = 4;
    deleteWCNF(wcnf);
}

}  // namespace
