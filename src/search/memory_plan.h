// The plan of the search's working block: the byte sizes of its arrays and
// the start builders' scratch, and the bounds of the compact indices that
// the search names clauses, variables and literals by. Uses the instance
// records and the builders' own plans.
#pragma once

#include <cstdint>

#include "search/decimation.h"
#include "search/two_sat.h"
#include "model/wcnf.h"

namespace Lorvane {

// Byte sizes of the SearchState arrays, under the same names and in the order
// the working block is cut, then the builders' own plans.
struct MemoryRequirements {
    uint64_t clauseStates;
    uint64_t scores;
    uint64_t decreasingVars;
    uint64_t decreasingVarsPos;
    uint64_t falsifiedHard;
    uint64_t falsifiedHardPos;
    uint64_t falsifiedSoft;
    uint64_t falsifiedSoftPos;
    uint64_t softWeightLimits;
    uint64_t decimationBuffer;
    uint64_t twoSatBuffer;
    DecimationMemoryRequirements decimation;
    TwoSatMemoryRequirements twoSat;
    // The variables flipped since the last store (numVariables x 8), cut
    // after twoSatBuffer: a store then copies only those, not every value.
    uint64_t storeLog;
};

// The search names clauses, variables and literals by 31- and 32-bit
// indices: it takes fewer than 2^31 clauses, at most 2^31 variables and
// fewer than 2^32 - 1 literals in all, the clauses' literals lying in the literal store (as
// the reader makes them). Larger instances need over 100 GB of memory anyway.
bool lorv_fitsCompactIndices(const WCNF* wcnf);
uint64_t lorv_calcMemoryRequirements(const WCNF* wcnf, uint64_t* varCounts, MemoryRequirements* req);

}  // namespace Lorvane
