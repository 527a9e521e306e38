// The generator gives exactly rand()'s sequence: compared with glibc's rand()
// itself after the same seeds, over many seeds and long runs.

#include "search/random.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

using namespace Lorvane;

namespace {

// The first draw at which the two generators differ after seeding both, or
// -1 when all n agree.
int64_t firstDifference(unsigned seed, uint64_t n) {
    std::srand(seed);
    lorv_srand(seed);
    for (uint64_t k = 0; k < n; ++k)
        if (lorv_rand() != std::rand()) return static_cast<int64_t>(k);
    return -1;
}

// rand() starts as if seeded with 1: a solver's generator does the same.
TEST(Random, SeedOneIsRandsStartUp) {
    lorv_srand(1);
    std::srand(1);
    for (int k = 0; k < 100000; ++k) ASSERT_EQ(lorv_rand(), std::rand()) << "draw " << k;
}

TEST(Random, LongRunsOfTheSeedsAtTheEdges) {
    // 0 seeds as 1; seeds from 2^31 on are stored negative by the seeding.
    const unsigned seeds[] = {0u, 1u, 2u, 12345u, 2147483646u, 2147483647u, 2147483648u, 4000000000u, UINT_MAX};
    for (unsigned seed : seeds) EXPECT_EQ(firstDifference(seed, 3000000), -1) << "seed " << seed;
}

TEST(Random, ManySeeds) {
    std::mt19937 pick(42);
    for (unsigned seed = 0; seed < 2000; ++seed) ASSERT_EQ(firstDifference(seed, 2000), -1) << "seed " << seed;
    for (int i = 0; i < 2000; ++i) {
        unsigned seed = static_cast<unsigned>(pick());
        ASSERT_EQ(firstDifference(seed, 2000), -1) << "seed " << seed;
    }
}

// A peek names the next draw and changes nothing: peeking before every draw
// leaves the sequence rand()'s.
TEST(Random, PeekNamesTheNextDrawWithoutMakingIt) {
    for (unsigned seed : {1u, 99u, 4000000000u}) {
        std::srand(seed);
        lorv_srand(seed);
        for (int k = 0; k < 200000; ++k) {
            int peeked = lorv_peekRand();
            ASSERT_EQ(lorv_peekRand(), peeked);
            int drawn = lorv_rand();
            ASSERT_EQ(drawn, peeked) << "seed " << seed << " draw " << k;
            ASSERT_EQ(drawn, std::rand()) << "seed " << seed << " draw " << k;
        }
    }
}

TEST(Random, ReseedingRestartsTheSequence) {
    lorv_srand(77);
    std::vector<int> first;
    for (int k = 0; k < 500; ++k) first.push_back(lorv_rand());
    lorv_srand(77);
    for (int k = 0; k < 500; ++k) ASSERT_EQ(lorv_rand(), first[k]);
}

}  // namespace

namespace {

TEST(Random, RemainderByMultiplicationIsExact) {
    std::mt19937 pick(7);
    std::vector<uint32_t> divisors = {1, 2, 3, 5, 7, 10, 94, 1000, 1000000, 65535, 65536, 65537, 2147483647u,
                                      2147483648u, 4294967294u, 4294967295u};
    for (int i = 0; i < 2000; ++i) divisors.push_back(1 + pick() % 100000);
    for (int i = 0; i < 2000; ++i) divisors.push_back(std::max<uint32_t>(1, pick()));
    for (uint32_t d : divisors) {
        Modulus m = modulusOf(d);
        const uint32_t edges[] = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2147483647u, 4294967295u, 4294967294u};
        for (uint32_t x : edges) ASSERT_EQ(remainderOf(x, m), x % d) << x << " % " << d;
        for (int k = 0; k < 500; ++k) {
            uint32_t x = pick();
            ASSERT_EQ(remainderOf(x, m), x % d) << x << " % " << d;
            x >>= 1;  // the generator's range
            ASSERT_EQ(remainderOf(x, m), x % d) << x << " % " << d;
        }
    }
}

}  // namespace
