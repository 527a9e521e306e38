#include <gtest/gtest.h>

#include <cstdint>

#include "common.h"
#include "wcnf.h"

TEST(Wcnf, NewWcnfIsZeroFilled) {
    WCNF* w = newWCNF(3, 2);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->numVariables, 3u);
    EXPECT_EQ(w->numClauses, 2u);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(w->variables[i].value);
        EXPECT_EQ(w->variables[i].numLiterals, 0u);
        EXPECT_EQ(w->variables[i].literals, nullptr);
    }
    for (uint64_t i = 0; i < 2; ++i) {
        EXPECT_EQ(w->clauses[i].weight, 0u);
        EXPECT_EQ(w->clauses[i].literals, nullptr);
    }
    ASSERT_FALSE(newWCNFLiterals(&w->clauses[0], 2));
    EXPECT_EQ(w->clauses[0].numLiterals, 2u);
    EXPECT_EQ(w->clauses[0].literals[1].clause, nullptr);
    deleteWCNF(w);
}

TEST(Wcnf, NewWcnfFailsCleanlyWhenAnArrayCannotBeAllocated) {
    EXPECT_EQ(newWCNF(UINT64_MAX / 2, 1), nullptr);
    EXPECT_EQ(newWCNF(1, UINT64_MAX / 2), nullptr);
}

TEST(Wcnf, DeleteCopesWithNullAndPartlyFilledInstances) {
    deleteWCNF(nullptr);
    WCNF* empty = newWCNF(0, 0);
    ASSERT_NE(empty, nullptr);
    deleteWCNF(empty);
    // Clause array allocated for more records than are in use, as after a
    // read that failed part way.
    WCNF* partial = newWCNF(1, 4);
    ASSERT_NE(partial, nullptr);
    ASSERT_FALSE(newWCNFLiterals(&partial->clauses[0], 3));
    partial->numClauses = 1;
    deleteWCNF(partial);  // leak-free under the sanitizer build
}

TEST(Common, TextUtilities) {
    uint64_t acc = 12;
    EXPECT_FALSE(addDigit(&acc, '7'));
    EXPECT_EQ(acc, 127u);
    EXPECT_TRUE(addDigit(&acc, 'x'));
    EXPECT_EQ(acc, 127u);

    for (char c : {' ', '\t', '\r', '\v', '\f'}) EXPECT_TRUE(isNonNewlineSpace(c)) << int(c);
    for (char c : {'\n', 'a', '0', '\0'}) EXPECT_FALSE(isNonNewlineSpace(c)) << int(c);

    const std::pair<uint64_t, uint64_t> digits[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {UINT64_MAX, 20}};
    for (auto [n, d] : digits) EXPECT_EQ(numDigits(n), d) << n;
}
