// The SAT-based companion search of -c: a core-guided search (OLL with
// incremental totalizers, stratification, weight-aware core extraction,
// bounded core minimisation and hardening) on CaDiCaL, run by the local
// search's driver between slices of flips in the same thread. It finds first
// feasible assignments, raises a lower bound and proves optima or that the
// hard clauses are unsatisfiable. It reaches the rest of the solver only
// through the instance, the stored result and the driver's companion call.
#pragma once

#include <cstdint>

#include "Lorvane.h"
#include "wcnf.h"

// Prepares the companion for one run (the SAT solver is built at the first
// slice). verbose: progress as "c " lines on standard error. Returns false
// when memory runs out; the run then goes on without it.
bool complete_begin(bool verbose);

// The driver's companion (assign it to lorv_companion): one slice of the SAT
// side. The first call loads the instance as it stands then (clauses 0 to
// numClauses - 1); later calls may see a narrowed numClauses and ignore it.
// A model it hands over is written into Variable.value. Nothing here throws:
// a failure of the SAT side switches it off for the rest of the run.
uint32_t complete_slice(WCNF* wcnf, const Result* result, CompanionCall* call);

// Releases the SAT solver; with verbose, a closing "c " line of statistics.
void complete_end();

// For tests: the SAT side fails with std::bad_alloc at its n-th solver call
// (0: never), as when CaDiCaL runs out of memory.
void complete_failAtSolveCall(uint64_t n);
// For tests: CaDiCaL's search itself throws std::bad_alloc at its n-th
// conflict (0: never), as when it runs out of memory inside a call.
void complete_failAtConflict(uint64_t n);
