// Start assignment for the hard clauses by unit-clause decimation with
// best-from-multiple selection keyed on the previous run's decision steps.
#pragma once

#include <cstdint>

#include "model/wcnf.h"
#include "search/pass_poll.h"
#include "search/random.h"

namespace Lorvane {

// Byte sizes of the scratch arrays, in the order the scratch area is cut.
// v = numVariables, c = numClauses of the whole instance; each size is
// rounded up to a multiple of 8.
struct DecimationMemoryRequirements {
    uint64_t unassignedVars;      // v * 4
    uint64_t unassignedVarsPos;   // v * 4
    uint64_t hardUnitClauses;     // c * 8
    uint64_t hardUnitClausesPos;  // c * 4
    uint64_t softUnitClauses;     // c * 8
    uint64_t softUnitClausesPos;  // c * 4
    uint64_t decisionSteps;       // v * 4
    uint64_t numRemainingLits;    // c * 4
};

// Working record of one run. Between two decisions:
//  - unassignedVars holds exactly the undecided variables; unassignedVarsPos
//    is its inverse (-1 once decided);
//  - a clause that needs no more attention in this run (satisfied, or
//    without an open literal) has numRemainingLits kClauseDone, which no
//    count reaches (a clause has fewer than 2^32 - 1 literals): the mark and
//    the count are one random read per occurrence, not two;
//  - a considered clause is in the unit list of its kind exactly when its
//    numRemainingLits is 1, pointing at its only literal that is not false,
//    whose variable is undecided.
constexpr uint32_t kClauseDone = UINT32_MAX;

struct DecimationState {
    uint64_t numUnassignedVars;
    uint32_t* unassignedVars;  // variable indices
    uint32_t* unassignedVarsPos;
    uint64_t numHardUnitClauses;
    uint64_t* hardUnitClauses;  // clause index << 32 | the open literal's record as a word
    uint32_t* hardUnitClausesPos;
    uint64_t numSoftUnitClauses;
    uint64_t* softUnitClauses;
    uint32_t* softUnitClausesPos;
    uint32_t* decisionSteps;  // step of this run, or of the previous one while undecided
    uint32_t* numRemainingLits;  // literals not yet false, or kClauseDone
};

uint64_t lorv_decimation_calcMemoryRequirements(const WCNF* wcnf, DecimationMemoryRequirements* req);
// poll: a stop request ends it early, the assignment unfinished (see
// search/pass_poll.h).
void lorv_decimation(WCNF* wcnf, uint8_t* scratch, const DecimationMemoryRequirements* req,
                     uint64_t bmsSize, bool keepSteps, RandomState* random, PassPoll* poll = nullptr);

}  // namespace Lorvane
