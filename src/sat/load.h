// Loading the instance into CaDiCaL, the layer's own: the hard clauses as
// they are, every soft clause as a term of the objective (a unit one by its
// literal, any other through a selector), and the cost of an assignment and
// of a single term under it. It may use the record and the calls into
// CaDiCaL (sat/solve.h).
#pragma once

#include <cstdint>

#include "sat/engine.h"

namespace Lorvane {

// The true cost of `values` (one per variable of the instance).
Weight costOf(const Engine& e, const uint8_t* values);

// Whether soft clause term i holds under the values of the instance's variables.
bool softTermHolds(const Engine& e, uint32_t i, const uint8_t* values);

// Builds the SAT solver and loads the instance as it stands (the first slice).
void load(Engine& e, const WCNF* wcnf);

}  // namespace Lorvane
