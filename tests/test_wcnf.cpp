/*
 * Checks how an instance is created, freed and simplified, along with the small text helpers that
 * go with it. The simplification tests build an instance from text or from a clause list, let
 * simplifyWCNF change it in place, and then compare the clauses left, the counts and the
 * occurrence lists of the variables, which must all agree. Occurrences refer to clauses by index,
 * so dropping a clause means the later ones must be renumbered there too. Weight 0 stands for a
 * hard clause, and variables count from 1 in text but from 0 in the arrays.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "model/text.h"
#include "model/wcnf.h"

using namespace Lorvane;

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
    // False means success here: the literal array is a separate allocation that also sets
    // numLiterals, and its records start zeroed like the rest.
    ASSERT_FALSE(newWCNFLiterals(&w->clauses[0], 2));
    EXPECT_EQ(w->clauses[0].numLiterals, 2u);
    EXPECT_EQ(w->clauses[0].literals[1].variable, 0u);
    EXPECT_EQ(w->clauses[0].literals[1].negated, 0u);
    deleteWCNF(w);
}

// One call asks for too many variables, the other for too many clauses, so a failure of either
// array has to end in a null result.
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

// addDigit appends a decimal digit, 12 and '7' giving 12 * 10 + 7 = 127. A character that is no
// digit returns true and must leave the number as it was.
TEST(Common, TextUtilities) {
    uint64_t acc = 12;
    EXPECT_FALSE(addDigit(&acc, '7'));
    EXPECT_EQ(acc, 127u);
    EXPECT_TRUE(addDigit(&acc, 'x'));
    EXPECT_EQ(acc, 127u);

    for (char c : {' ', '\t', '\r', '\v', '\f'}) EXPECT_TRUE(isNonNewlineSpace(c)) << int(c);
    // The newline is kept apart from the other white space because it ends a clause line.
    for (char c : {'\n', 'a', '0', '\0'}) EXPECT_FALSE(isNonNewlineSpace(c)) << int(c);

    // Zero still takes one digit, and the pairs around 10 and 100 catch a count that is off by one
    // at a power of ten.
    const std::pair<uint64_t, uint64_t> digits[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {UINT64_MAX, 20}};
    for (auto [n, d] : digits) EXPECT_EQ(numDigits(n), d) << n;
}

#include "io/reader.h"
#include "support.h"

TEST(Simplify, DropsRepeatsAndTautologiesAndKeepsTheLinks) {
    WCNF* w = instanceFromText("h 1 1 2 0\n3 2 -2 0\n5 -3 -3 -3 0\nh 0\n2 4 1 4 -1 0\n7 1 2 0\n");
    ASSERT_NE(w, nullptr);
    uint64_t literals = 0, clauses = 0;
    ASSERT_FALSE(simplifyWCNF(w, &literals, &clauses));
    EXPECT_EQ(clauses, 2u);   // "3 2 -2" and "2 4 1 4 -1"
    // A dropped clause counts with all its literals: 1 from the first clause, 2 from "3 2 -2", 2
    // from the repeated -3 and 4 from "2 4 1 4 -1" make 9.
    EXPECT_EQ(literals, 9u);
    ASSERT_EQ(w->numClauses, 4u);
    EXPECT_EQ(w->numHardClauses, 2u);
    // Variable 4 occurs only in a dropped clause, yet it stays in the count, so variable indices
    // do not shift.
    EXPECT_EQ(w->numVariables, 4u);
    const uint64_t lengths[] = {2, 1, 0, 2};
    const uint64_t weights[] = {0, 5, 0, 7};
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(w->clauses[i].numLiterals, lengths[i]) << i;
        EXPECT_EQ(w->clauses[i].weight, weights[i]) << i;
    }
    // Occurrences in clause order: variable 1 in clauses 0 and 3, variable 4 nowhere.
    ASSERT_EQ(w->variables[0].numLiterals, 2u);
    EXPECT_EQ(occurrenceClause(w->variables[0].literals[0]), 0u);
    // The last clause was at index 5 before the two dropped ones closed up, so its occurrences
    // must now say 3.
    EXPECT_EQ(occurrenceClause(w->variables[0].literals[1]), 3u);
    EXPECT_EQ(w->variables[2].numLiterals, 1u);
    EXPECT_TRUE(occurrenceNegated(w->variables[2].literals[0]));
    EXPECT_EQ(w->variables[3].numLiterals, 0u);
    EXPECT_EQ(w->variables[3].literals, nullptr);
    deleteWCNF(w);
}

#include <map>
#include <random>
#include <set>

#include "instance_builder.h"
#include "support.h"

// Short clauses compare their literals pairwise, long ones mark variables:
// both must keep the first of each repeated literal and drop exactly the
// clauses with both polarities of a variable.
TEST(Simplify, ShortAndLongClausesAgreeWithASetBasedReference) {
    std::mt19937_64 rng(99);
    for (int round = 0; round < propertyRounds(20); ++round) {
        // Few variables repeat in nearly every long clause; many (beyond the
        // short clauses' 12-bit filter) seldom do, or only share low bits.
        uint64_t numVariables = round % 4 < 2 ? 1 + rng() % 120 : 4000 + rng() % 9000;
        std::vector<NewClause> clauses;
        for (int j = 0; j < 60; ++j) {
            NewClause c{rng() % 3 == 0 ? 0 : 1 + rng() % 5, {}};
            // Both sides of the switch at 64, and of the short clauses' filter at 8.
            uint64_t pick = rng() % 3;
            // The three ranges are 0 to 7, 9 to 64 and 50 to 89 literals; the first includes empty
            // clauses, which must be kept.
            uint64_t length = pick == 0 ? rng() % 8 : pick == 1 ? 9 + rng() % 56 : 50 + rng() % 40;
            for (uint64_t k = 0; k < length; ++k) {
                int64_t v = static_cast<int64_t>(1 + rng() % numVariables);
                c.lits.push_back(rng() % 2 ? v : -v);
            }
            clauses.push_back(c);
        }
        // The expected clauses, and per variable its (clause, position) occurrences.
        std::vector<NewClause> expected;
        for (const NewClause& c : clauses) {
            std::set<int64_t> seen;
            NewClause kept{c.weight, {}};
            bool tautology = false;
            for (int64_t lit : c.lits) {
                // For 2 -1 2 1 the second 2 is not kept again, and the final 1 finds -1 in the
                // set, which drops the whole clause.
                if (seen.count(-lit)) tautology = true;
                if (seen.insert(lit).second) kept.lits.push_back(lit);
            }
            if (!tautology) expected.push_back(kept);
        }
        // Built directly (an array per clause), or read (one store).
        WCNF* w;
        // The variable range changes every two rounds and the way of building every round, so four
        // rounds in a row cover each pairing.
        if (round % 2) {
            w = buildInstance(numVariables, clauses);
        } else {
            std::string text;
            for (const NewClause& c : clauses) {
                text += c.weight ? std::to_string(c.weight) : "h";
                for (int64_t lit : c.lits) {
                    text += " ";
                    text += std::to_string(lit);
                }
                text += " 0\n";
            }
            // The reader takes the number of variables from the text, so without this clause the
            // highest ones could be missing and the loop over numVariables below would run past
            // the array. It joins both lists, which leaves the expected number of removed clauses
            // unchanged.
            text += "1 " + std::to_string(numVariables) + " 0\n";  // every variable named
            clauses.push_back({1, {static_cast<int64_t>(numVariables)}});
            expected.push_back(clauses.back());
            w = instanceFromText(text);
            ASSERT_NE(w, nullptr);
        }
        uint64_t removedLiterals = 0, removedClauses = 0;
        ASSERT_FALSE(simplifyWCNF(w, &removedLiterals, &removedClauses));
        // A wrong count must end the test here, since the loop below indexes the expected clauses
        // by j.
        ASSERT_EQ(w->numClauses, expected.size());
        EXPECT_EQ(removedClauses, clauses.size() - expected.size());
        std::map<uint64_t, std::vector<uint32_t>> occurrences;
        uint64_t hard = 0;
        for (uint64_t j = 0; j < w->numClauses; ++j) {
            const Clause& c = w->clauses[j];
            hard += c.weight == 0;
            EXPECT_EQ(c.weight, expected[j].weight);
            ASSERT_EQ(c.numLiterals, expected[j].lits.size()) << j;
            for (uint64_t k = 0; k < c.numLiterals; ++k) {
                int64_t v = static_cast<int64_t>(c.literals[k].variable + 1);
                EXPECT_EQ(c.literals[k].negated ? -v : v, expected[j].lits[k]);
                // The expected occurrences are rebuilt from the simplified clauses in ascending
                // order, so the comparison below also checks the order within each variable's
                // list.
                occurrences[c.literals[k].variable].push_back(occurrenceEntry(j, c.literals[k].negated));
            }
        }
        EXPECT_EQ(w->numHardClauses, hard);
        for (uint64_t v = 0; v < numVariables; ++v) {
            const Variable& x = w->variables[v];
            // Looking up a variable without occurrences adds an empty list to the map, so its
            // expected size is 0.
            ASSERT_EQ(x.numLiterals, occurrences[v].size());
            if (x.numLiterals == 0) {
                EXPECT_EQ(x.literals, nullptr);
            }
            for (uint64_t k = 0; k < x.numLiterals; ++k) EXPECT_EQ(x.literals[k], occurrences[v][k]);
        }
        deleteWCNF(w);
    }
}
