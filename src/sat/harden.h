// Hardening, the layer's own: the stored result as last seen (its true cost
// is the upper bound), and the terms too heavy for any cheaper assignment to
// falsify, which become unit clauses. It may use the record, the calls into
// CaDiCaL and the costs of sat/load.h.
#pragma once

#include "sat/engine.h"

namespace Lorvane {

// Terms heavier than the gap between the bounds become hard.
void harden(Engine& e);

// Takes in the stored result when it changed: the upper bound, then hardening.
void seeResult(Engine& e, const Result* result);

}  // namespace Lorvane
