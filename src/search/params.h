// The search's parameters and their automatic choice from the shape of the
// instance. Uses the instance records.
#pragma once

#include <cstdint>

#include "model/wcnf.h"

namespace Lorvane {

struct Params {
    uint64_t maxTries;
    uint64_t maxFlips;
    uint64_t bmsSize;
    uint64_t hardWeightInc;
    uint64_t softWeightInc;
    uint64_t softLimitFactor;
    uint64_t softLimitOffset;
    uint64_t hardSmoothProb;  // millionths
    uint64_t softSmoothProb;  // millionths
    bool noLocalSearch;       // no tries at all: a companion, if any, runs alone
};

void lorv_params(const WCNF* wcnf, Params* params);

}  // namespace Lorvane
