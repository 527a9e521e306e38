// The automatic search parameters: four sets by whether the instance is
// weighted and has hard clauses, the weighted one with hard clauses adjusted
// to the average soft weight and length. Uses the instance records and the
// exact cost of search/result.h.

#include "search/params.h"

#include <cstdint>

#include "search/result.h"

namespace Lorvane {

namespace {

// The seven automatic fields of Params, in their order there.
struct ParamSet {
    uint64_t bmsSize;
    uint64_t hardWeightInc;
    uint64_t softWeightInc;
    uint64_t softLimitFactor;
    uint64_t softLimitOffset;
    uint64_t hardSmoothProb;
    uint64_t softSmoothProb;
};

constexpr ParamSet kUnweightedWithHard{50, 1, 1, 10, 500, 100, 10};
constexpr ParamSet kUnweightedSoftOnly{94, 1, 1, 397, 550, 0, 2000};
constexpr ParamSet kWeightedWithHard{50, 10, 3, 0, 50, 20, 2};  // factor from the average weight
constexpr ParamSet kWeightedSoftOnly{22, 0, 1, 1, 0, 0, 1000};

void applyParamSet(const ParamSet& set, Params* params) {
    params->bmsSize = set.bmsSize;
    params->hardWeightInc = set.hardWeightInc;
    params->softWeightInc = set.softWeightInc;
    params->softLimitFactor = set.softLimitFactor;
    params->softLimitOffset = set.softLimitOffset;
    params->hardSmoothProb = set.hardSmoothProb;
    params->softSmoothProb = set.softSmoothProb;
}

}  // namespace

void lorv_params(const WCNF* wcnf, Params* params) {
    uint64_t numSoft = wcnf->numClauses - wcnf->numHardClauses;
    bool hasHard = wcnf->numHardClauses != 0;
    Cost weightSum = 0;
    uint64_t lengthSum = 0;
    bool weighted = false;
    if (wcnf->numClauses != wcnf->numHardClauses && wcnf->numClauses != 0) {
        for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
            const Clause* clause = &wcnf->clauses[c];
            if (clause->weight == 0) continue;
            weightSum += clause->weight;
            lengthSum += clause->numLiterals;
            weighted |= clause->weight != 1;
        }
    }

    if (!weighted) {
        applyParamSet(hasHard ? kUnweightedWithHard : kUnweightedSoftOnly, params);
    } else if (!hasHard) {
        applyParamSet(kWeightedSoftOnly, params);
    } else {
        applyParamSet(kWeightedWithHard, params);
        // The sum is exact, so the average is at least 1.
        Cost averageWeight = weightSum / numSoft;
        uint64_t factor = static_cast<uint64_t>(1000 / averageWeight);
        params->softLimitFactor = factor == 0 ? 1 : factor;
        if (lengthSum / numSoft > 100) {
            params->hardWeightInc = 300;
            params->softWeightInc = 100;
        }
    }
}

}  // namespace Lorvane
