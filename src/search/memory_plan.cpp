// The working memory plan and the cutting of the block into the search
// state's arrays (in the plan's order). Uses the instance records, the
// builders' plans and the text helpers' rounding.

#include "search/memory_plan.h"

#include <cstdint>

#include "model/memory.h"
#include "search/state.h"

namespace Lorvane {

bool lorv_fitsCompactIndices(const WCNF* wcnf) {
    if (wcnf->numClauses >= (uint64_t{1} << 31) || wcnf->numVariables > kMaxVariables) return false;
    uint64_t numLiterals = 0;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        const Clause* clause = &wcnf->clauses[c];
        numLiterals += clause->numLiterals;
        if (clause->numLiterals == 0) continue;
        // The store may hold more than the clauses use (what simplification dropped).
        uintptr_t at = reinterpret_cast<uintptr_t>(clause->literals);
        uintptr_t store = reinterpret_cast<uintptr_t>(wcnf->literalStore);
        if (!wcnf->literalStore || at < store) return false;
        if ((at - store) / sizeof(Literal) + clause->numLiterals >= UINT32_MAX) return false;
    }
    return numLiterals < UINT32_MAX;
}

uint64_t lorv_calcMemoryRequirements(const WCNF* wcnf, uint64_t* varCounts, MemoryRequirements* req) {
    uint64_t c = wcnf->numClauses;
    uint64_t v = wcnf->numVariables;
    req->clauseStates = c * sizeof(ClauseState);
    req->scores = v * 8;
    req->decreasingVars = roundUpTo8(v * 4);
    req->decreasingVarsPos = roundUpTo8(v * 4);
    req->falsifiedHard = roundUpTo8(c * 4);
    req->falsifiedHardPos = roundUpTo8(c * 4);
    req->falsifiedSoft = roundUpTo8(c * 4);
    req->falsifiedSoftPos = roundUpTo8(c * 4);
    req->softWeightLimits = c * 8;
    req->decimationBuffer = roundUpTo8(lorv_decimation_calcMemoryRequirements(wcnf, &req->decimation));
    req->twoSatBuffer = roundUpTo8(lorv_2sat_calcMemoryRequirements(wcnf, varCounts, &req->twoSat));
    req->storeLog = v * 8;
    return req->clauseStates + req->scores + req->decreasingVars + req->decreasingVarsPos + req->falsifiedHard +
           req->falsifiedHardPos + req->falsifiedSoft + req->falsifiedSoftPos + req->softWeightLimits +
           req->decimationBuffer + req->twoSatBuffer + req->storeLog;
}

// The arrays lie one after the other in the order of MemoryRequirements;
// every size is a multiple of 8, so every array is 8-byte aligned.
void cutWorkingBlock(uint8_t* block, const MemoryRequirements* req, SearchState* state) {
    state->pass = nullptr;
    uint8_t* at = block;
    auto take = [&at](uint64_t bytes) {
        uint8_t* start = at;
        at += bytes;
        return start;
    };
    state->clauseStates = reinterpret_cast<ClauseState*>(take(req->clauseStates));
    state->scores = reinterpret_cast<int64_t*>(take(req->scores));
    state->decreasingVars = reinterpret_cast<uint32_t*>(take(req->decreasingVars));
    state->decreasingVarsPos = reinterpret_cast<uint32_t*>(take(req->decreasingVarsPos));
    state->falsifiedHard = reinterpret_cast<uint32_t*>(take(req->falsifiedHard));
    state->falsifiedHardPos = reinterpret_cast<uint32_t*>(take(req->falsifiedHardPos));
    state->falsifiedSoft = reinterpret_cast<uint32_t*>(take(req->falsifiedSoft));
    state->falsifiedSoftPos = reinterpret_cast<uint32_t*>(take(req->falsifiedSoftPos));
    state->softWeightLimits = reinterpret_cast<uint64_t*>(take(req->softWeightLimits));
    state->decimationBuffer = take(req->decimationBuffer);
    state->twoSatBuffer = take(req->twoSatBuffer);
    take(req->storeLog);
    state->numDecreasingVars = 0;
    state->numFalsifiedHard = 0;
    state->numFalsifiedSoft = 0;
}

// The store log lies behind the two builders' regions.
uint64_t storeLogOffset(const MemoryRequirements* req) {
    return req->clauseStates + req->scores + req->decreasingVars + req->decreasingVarsPos + req->falsifiedHard +
           req->falsifiedHardPos + req->falsifiedSoft + req->falsifiedSoftPos + req->softWeightLimits +
           req->decimationBuffer + req->twoSatBuffer;
}

}  // namespace Lorvane
