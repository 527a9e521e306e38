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

#include "MaxSAT22.h"
#include "support.h"

TEST(Simplify, DropsRepeatsAndTautologiesAndKeepsTheLinks) {
    WCNF* w = instanceFromText("h 1 1 2 0\n3 2 -2 0\n5 -3 -3 -3 0\nh 0\n2 4 1 4 -1 0\n7 1 2 0\n");
    ASSERT_NE(w, nullptr);
    uint64_t literals = 0, clauses = 0;
    ASSERT_FALSE(simplifyWCNF(w, &literals, &clauses));
    EXPECT_EQ(clauses, 2u);   // "3 2 -2" and "2 4 1 4 -1"
    EXPECT_EQ(literals, 9u);
    ASSERT_EQ(w->numClauses, 4u);
    EXPECT_EQ(w->numHardClauses, 2u);
    EXPECT_EQ(w->numVariables, 4u);
    const uint64_t lengths[] = {2, 1, 0, 2};
    const uint64_t weights[] = {0, 5, 0, 7};
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(w->clauses[i].numLiterals, lengths[i]) << i;
        EXPECT_EQ(w->clauses[i].weight, weights[i]) << i;
        for (uint64_t k = 0; k < w->clauses[i].numLiterals; ++k) EXPECT_EQ(w->clauses[i].literals[k].clause, &w->clauses[i]);
    }
    // Occurrences in clause order: variable 1 in clauses 0 and 3, variable 4 nowhere.
    ASSERT_EQ(w->variables[0].numLiterals, 2u);
    EXPECT_EQ(w->variables[0].literals[0]->clause, &w->clauses[0]);
    EXPECT_EQ(w->variables[0].literals[1]->clause, &w->clauses[3]);
    EXPECT_EQ(w->variables[2].numLiterals, 1u);
    EXPECT_TRUE(w->variables[2].literals[0]->negated);
    EXPECT_EQ(w->variables[3].numLiterals, 0u);
    EXPECT_EQ(w->variables[3].literals, nullptr);
    deleteWCNF(w);
}
