// The SAT-based companion search of -c: a core-guided search (OLL with
// incremental totalizers, stratification, weight-aware core extraction,
// bounded core minimisation and hardening) on CaDiCaL, run by the local
// search's driver between slices of flips in the same thread. It finds first
// feasible assignments, raises a lower bound and proves optima or that the
// hard clauses are unsatisfiable. It reaches the rest of the solver only
// through the instance, the stored result and the driver's companion call.
#pragma once

#include <cstdint>
#include <vector>

#include "model/wcnf.h"
#include "search/search.h"

namespace Lorvane {

struct CompanionEngine;

struct CompanionSettings {
    // Progress lines (without "c " and the line feed); null: none are made.
    void (*log)(void* data, const char* line);
    void* logData;
    // Polled inside the SAT solver's search: true ends its call at once.
    bool (*stopRequested)(void* data);
    void* stopData;
    // The turns with the local search are spans of time (set when the run
    // is limited by time or not at all); false keeps a work measure, so
    // that a run with a seed and flip or try limits is reproducible.
    bool timeTurns = false;
    // Without timeTurns, for a run limited by tries and flips and not by a
    // seed's reproducibility: the SAT side's time in all stays within about
    // twice the local search's, so that the run takes at most about 3 times
    // as long as without it.
    bool capTime = false;
    // ---- The strategy: what a portfolio's SAT workers vary ----
    // The core-guided search (with model improvement once it stalls), or
    // the solution-improving search alone: after the hard clauses only the
    // model-improving phase, until it is searched out or stalls for good,
    // when the core-guided search takes over.
    bool solutionImproving = false;
    // CaDiCaL's configuration ("sat", "unsat"; null: its default) and its
    // seed (0: its default), set before the instance is loaded.
    const char* satConfiguration = nullptr;
    int satSeed = 0;
};

// Prepares the companion for one run (the SAT solver is built at the first
// slice). Null when memory runs out; the run then goes on without it.
CompanionEngine* complete_begin(const CompanionSettings* settings);

// The driver's companion (SearchContext.companion, with the engine as its
// data): one slice of the SAT side. The first call loads the instance as it
// stands then (clauses 0 to numClauses - 1); later calls may see a narrowed
// numClauses and ignore it. A model it hands over is written into
// Variable.value. Nothing here throws: a failure of the SAT side switches it
// off for the rest of the run.
uint32_t complete_slice(void* engine, WCNF* wcnf, const Result* result, CompanionCall* call);

// ---- Quick turns of a small instance (sat/incremental.cpp) ----
// The driver's companion for callers that solve small instances many times:
// on an instance of a few thousand variables and clauses at most, the SAT
// side's first turns take a fixed few thousand conflicts each and the local
// search's turns between them a few flips per variable and clause, so that
// a solve the SAT side proves at once takes about a millisecond; then (and
// on larger instances from the start) it is complete_slice.
uint32_t complete_quickSlice(void* engine, WCNF* wcnf, const Result* result, CompanionCall* call);

// ---- What a portfolio's SAT workers share (sat/share.cpp) ----
// Engines loaded from the same instance number its soft clauses' terms
// alike (loading is deterministic), so that one engine's hardening of a
// soft clause (it holds in every assignment cheaper than the stored one)
// can be taken in by another, as long as that one's stored cost is no
// higher. below[i] is the stored cost below which term i is known to
// hold (0: nothing known).

// Raises below[i] to the engine's stored cost for each term it holds
// hardened, sizing an empty below to its terms first; true when any entry
// rose. Nothing throws: without memory nothing is shared.
bool complete_exportHardened(const CompanionEngine* engine, std::vector<Cost>* below);

// Hardens the terms not yet hard whose below[i] is at least `cost`, the
// stored cost of the engine's next slice. Returns how many; a failure of
// the SAT side switches it off, as in a slice.
uint64_t complete_importHardened(CompanionEngine* engine, const std::vector<Cost>& below, Cost cost);

// Releases the engine; with a log, a closing line of statistics. Null is allowed.
void complete_end(CompanionEngine* engine);
// The closing lines of complete_end, said now; the engine then makes no more
// lines and polls nothing, and complete_end (which frees its memory: half a
// second for a SAT solver of 3M clauses) may run in any thread. Null is allowed.
void complete_close(CompanionEngine* engine);

struct CompanionStatistics {
    uint64_t solveCalls;
    uint64_t conflicts;
    uint64_t cores;
    Cost lowerBound;  // the proven lower bound on the optimum
};
CompanionStatistics complete_statistics(const CompanionEngine* engine);

// For tests: the SAT side fails with std::bad_alloc at its n-th solver call
// (0: never), as when CaDiCaL runs out of memory.
void complete_failAtSolveCall(CompanionEngine* engine, uint64_t n);
// For tests: CaDiCaL's search itself throws std::bad_alloc at its n-th
// conflict (0: never), as when it runs out of memory inside a call.
void complete_failAtConflict(CompanionEngine* engine, uint64_t n);

}  // namespace Lorvane
