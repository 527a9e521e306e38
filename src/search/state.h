// The search layer's own (not for other layers): the search state that the
// flips keep, its invariants, and the cutting of the working block into its
// arrays (search/memory_plan.cpp).
#pragma once

#include <cstdint>

#include "search/memory_plan.h"
#include "search/pass_poll.h"
#include "search/random.h"
#include "model/wcnf.h"

namespace Lorvane {

// The per-clause fields that a flip reads together, in one 32-byte record, so
// that an occurrence costs one cache line, and a clause that crosses between
// none and one true literal one more for its variables.
struct ClauseState {
    uint64_t weight;        // dynamic weight, never below 1
    uint64_t ownWeight;     // the clause's own weight (0: hard), as in Clause.weight
    uint32_t numTrueLits;   // true literal occurrences
    uint32_t critVar;       // XOR of the variables of the true occurrences
    uint32_t firstLiteral;  // the clause's literals: literals[firstLiteral ...
    uint32_t numLiterals;   // ... firstLiteral + numLiterals - 1] of SearchState, in literal order
};

// The position of an entry that is in no list.
constexpr uint32_t kNotListed = UINT32_MAX;

// Invariants, for every clause c below numClauses and every variable v, after
// initAlgo and after each flip or weight change:
//  1. clauseStates[c].numTrueLits = number of true literal occurrences of c;
//  2. clauseStates[c].critVar = XOR of the variables of those occurrences, so
//     with numTrueLits 1 it is the critical variable (0 with none);
//  3. scores[v] = make(v) - break(v) over the dynamic weights (make: weights
//     of falsified clauses, once per occurrence of v; break: weights of the
//     clauses with one true literal whose critical variable is v);
//  4. v is in decreasingVars exactly when scores[v] > 0, at most once, and
//     decreasingVarsPos[v] is its position there (else kNotListed);
//  5. c is in falsifiedHard / falsifiedSoft exactly when it is falsified and
//     has literals, by its own weight (0: hard); the Pos arrays hold the
//     positions (else kNotListed);
//  6. the caller's currentCost = sum of the own weights of falsified clauses.
// Variables and clauses are named by their 32-bit indices (see
// lorv_fitsCompactIndices).
struct SearchState {
    ClauseState* clauseStates;
    int64_t* scores;
    uint64_t numDecreasingVars;
    uint32_t* decreasingVars;
    uint32_t* decreasingVarsPos;
    uint64_t numFalsifiedHard;
    uint32_t* falsifiedHard;
    uint32_t* falsifiedHardPos;
    uint64_t numFalsifiedSoft;
    uint32_t* falsifiedSoft;
    uint32_t* falsifiedSoftPos;
    uint64_t* softWeightLimits;
    uint8_t* decimationBuffer;
    uint8_t* twoSatBuffer;
    // The instance's literal store, which the ClauseState records index (not
    // part of the working block).
    const Literal* literals;
    // The generator that the selection draws from (the run's own).
    RandomState* random;
    // The run's polls of its long passes, which the weights' smoothing (a
    // pass over every clause) asks too; null (as cutWorkingBlock leaves
    // it): none.
    PassPoll* pass;
};

// The arrays lie one after the other in the order of MemoryRequirements;
// every size is a multiple of 8, so every array is 8-byte aligned.
void cutWorkingBlock(uint8_t* block, const MemoryRequirements* req, SearchState* state);

// The store log lies behind the two builders' regions.
uint64_t storeLogOffset(const MemoryRequirements* req);

}  // namespace Lorvane
