// Start assignment for the hard 2-clauses by a two-sided lookahead: both
// values of a variable are propagated in lockstep and the side that settles
// first wins.
#pragma once

#include <cstdint>

#include "model/wcnf.h"

namespace Lorvane {

// Byte sizes of the scratch parts, in the order the scratch area holds them,
// each rounded up to a multiple of 8. v = numVariables, h = hard 2-clauses,
// L = their literals. Clauses and variables are named by 32-bit indices, as in
// the search (lorv_fitsCompactIndices); the hard 2-clauses stand at the front
// of the clause array when the routine runs, so an array on clauses has h
// entries.
struct TwoSatMemoryRequirements {
    uint64_t variableRecords;  // (v + 1) * 8, 0 without variables: list start, values in copy A and B, change mark
    uint64_t clauseRecords;    // h * 16: states in copy A and B, the literals' variables
    uint64_t clauseSigns;      // two bits per clause: the literals' negations
    uint64_t unitClauses;      // h * 4: one copy's list of clauses waiting for a step
    uint64_t twoLitClauses;    // h * 4: one copy's list of two-literal clauses not yet reached
    uint64_t occurrences;      // L * 4: the occurrence lists (clause << 1 | negated)
    uint64_t* varCounts;       // per variable: literals in hard 2-clauses
    uint64_t numHard2Clauses;  // h
    uint64_t changedVars;      // v * 4: the change log
    uint64_t changedClauses;   // h * 4
    uint64_t clauseMarks;      // one bit per hard 2-clause
};

// Fills varCounts (numVariables entries) and the record; returns the total
// scratch size: the records and signs, two copies' lists (unitClauses and
// twoLitClauses of copy A, then of copy B), the occurrence lists and the
// change log.
uint64_t lorv_2sat_calcMemoryRequirements(const WCNF* wcnf, uint64_t* varCounts,
                                          TwoSatMemoryRequirements* req);
// Expects numClauses narrowed to the hard 2-clauses at the front. Returns 0
// when both copies failed in the same pass (nothing written back), else 1.
// varCounts is read, not written.
int lorv_2sat(WCNF* wcnf, uint8_t* scratch, const TwoSatMemoryRequirements* req);

}  // namespace Lorvane
