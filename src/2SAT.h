// Start assignment for the hard 2-clauses by a two-sided lookahead: both
// values of a variable are propagated in lockstep and the side that settles
// first wins.
#pragma once

#include <cstdint>

#include "wcnf.h"

// Byte sizes of one copy's arrays, the occurrence index and the change log
// the two copies share. v = numVariables, c = numClauses (whole instance),
// h = hard 2-clauses, L = their literals.
struct TwoSatMemoryRequirements {
    uint64_t varValues;         // v * 4 rounded up to a multiple of 8
    uint64_t unitClauses;       // h * 8
    uint64_t unitClausesPos;    // c * 8
    uint64_t twoLitClauses;     // h * 8
    uint64_t twoLitClausesPos;  // c * 8
    uint64_t occurrences;       // (v + L) * 8
    uint64_t* varCounts;        // per variable: literals in hard 2-clauses
    uint64_t numHard2Clauses;   // h
    uint64_t changedVars;       // v * 8
    uint64_t changedClauses;    // h * 8
    uint64_t varMarks;          // v rounded up to a multiple of 8
    uint64_t clauseMarks;       // c rounded up to a multiple of 8
};

// Fills varCounts (numVariables entries) and the record; returns the total
// scratch size: 2 * (one copy) + occurrences + the change log.
uint64_t lorv_2sat_calcMemoryRequirements(const WCNF* wcnf, uint64_t* varCounts,
                                          TwoSatMemoryRequirements* req);
// Expects numClauses narrowed to the hard 2-clauses at the front. Returns 0
// when both copies failed in the same pass (nothing written back), else 1.
int lorv_2sat(WCNF* wcnf, uint8_t* scratch, const TwoSatMemoryRequirements* req);
