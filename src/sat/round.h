// One slice of the SAT side, the layer's own: which step runs next
// (feasibility of the hard clauses, the check for cost 0, the model-improving
// phase, single-clause improvement or the cores of the current level) until
// the slice's budget is used or the optimum is proven. It may use every other
// unit of src/sat/.
#pragma once

#include <cstdint>

#include "sat/engine.h"

namespace Lorvane {

// Runs the SAT side for about `budget` units of work; returns the verdict for
// the driver (see sat/round.cpp).
uint32_t runSat(Engine& e, const Result* result, uint64_t budget, bool* progress, uint64_t* work);

}  // namespace Lorvane
