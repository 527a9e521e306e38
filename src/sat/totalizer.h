// Totalizers over a core's negated terms, the layer's own: a tree built once,
// whose outputs "at least k" are given clauses on demand, as the cores widen.
// It may use the record and the calls into CaDiCaL (sat/solve.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sat/engine.h"

namespace Lorvane {

// The nodes of t over inputs[from, to); returns the index of their root.
int32_t buildTree(Totalizer& t, const std::vector<int>& inputs, size_t from, size_t to);

// The output o_k of totalizer t, built on demand; 0 when k exceeds its inputs.
int totalizerOutput(Engine& e, Totalizer& t, uint64_t k);

}  // namespace Lorvane
