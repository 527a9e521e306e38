// The core-guided search, the layer's own: the assumptions of the current
// stratification level, core minimisation, the relaxation of a level's cores
// by totalizers, and the next level. It may use the record, the calls into
// CaDiCaL and the totalizers.
#pragma once

#include <cstdint>
#include <vector>

#include "sat/engine.h"

namespace Lorvane {

// The assumptions of the current level, with their term indices in e.assumed.
std::vector<int> levelAssumptions(Engine& e);

// Drops terms from the core while the rest stays unsatisfiable (within a
// budget charged to *used).
void minimiseCore(Engine& e, std::vector<uint32_t>& core, uint64_t* used);

// Relaxes the cores found at this level.
void relaxPending(Engine& e);

// Whether some term of positive weight lies below the level.
bool belowLevel(const Engine& e);

// The next level (by the diversity of the weights below this one), or 0
// when no term of positive weight lies below this one.
Weight nextLevel(const Engine& e);

}  // namespace Lorvane
