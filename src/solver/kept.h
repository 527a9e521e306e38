// The SAT side kept across a solver's solves (sat/resident.h) as the solver
// record uses it: before a solve's search, on the instance prepare built,
// it gets the clauses added since the last solve and a budget of conflicts;
// when it proves the optimum (or that no model exists) under the solve's
// assumptions, that is the solve's answer and no search runs.
//
// What a solve after each kind of change costs with it: added hard clauses,
// new soft clauses and raised weights (IPAMIR's add_soft_lit to a higher
// weight) only load the new clauses: the cores, totalizers and learnt
// clauses of earlier solves carry over; assumptions are CaDiCaL's own, and
// cores that needed them are given back after the solve. A solve it cannot
// answer within its budget runs the whole search as before (and its own
// SAT side from scratch); the kept side is then released and made again a
// few solves later.
#pragma once

#include "solver/solver.h"

namespace Lorvane {

// After solver_prepare: true when the kept side answered the solve (status
// and result set, the watchers told), false when the search must run.
bool solver_answerKept(LorvaneSolver* s);

// Releases the kept side (a new base instance, the solver's release).
void solver_dropKept(LorvaneSolver* s);

}  // namespace Lorvane
