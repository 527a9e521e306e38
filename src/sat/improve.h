// Improving the stored model, the layer's own: single-clause improvement (one
// call for a soft clause the stored assignment falsifies, keeping those it
// satisfies) and the model-improving phase (a linear search from above on the
// objective's encoding of sat/objective.h, at coarse weights first), whose
// best model is handed over at the end of a slice. It may use the record,
// the calls into CaDiCaL, the costs of sat/load.h and the progress lines.
#pragma once

#include <cstdint>

#include "sat/engine.h"

namespace Lorvane {

// One single-clause improvement call: 10 with a model in e.model, 0 when
// this one failed, -1 when none is left to try.
int improveStep(Engine& e, const Result* result, uint64_t limit, uint64_t* used);

// One call of the model-improving phase: 10 with a model held, 0 at its
// limit or on a finer resolution, 20 when the stored result is optimal, -1
// when the phase is over.
int linearStep(Engine& e, const Result* result, uint64_t limit, uint64_t* used);

// At the end of a slice: the model the phase holds, when it beats the stored result.
uint32_t handOver(Engine& e, const Result* result, bool* progress);

}  // namespace Lorvane
