// The SAT side kept across the solves of one solver (the C interface and
// IPAMIR over it): a core-guided search (OLL with stratification) on a
// CaDiCaL of its own that holds every clause added so far. Clauses are only
// ever added to an instance of the C interface, and an added clause keeps
// every core a core, so its cores, totalizers and learnt clauses carry over
// from one solve to the next:
//  - new hard clauses and new soft clauses go into CaDiCaL as they come; a
//    new soft clause with the literal of an earlier unit soft clause (as
//    IPAMIR adds a raised weight) adds its weight to that term;
//  - the solve's assumptions are CaDiCaL's assumptions;
//  - a core that needed an assumption holds only under it: the reformulated
//    objective as it stood before the solve's first such core comes back
//    when the solve ends (the totalizers' clauses stay, unused).
// A lowered weight is not a change the C interface can make: IPAMIR builds
// a new solver then, and with it a new resident side.
//
// It may use the instance's records (model/wcnf.h), the result's cost
// (search/search.h), the layer's weights and totalizers (sat/engine.h,
// sat/totalizer.h), its terminator and conflict counter (sat/solve.h) and
// CaDiCaL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/wcnf.h"
#include "search/search.h"

namespace Lorvane {

struct ResidentSat;

// Null when memory runs out.
ResidentSat* resident_new();
void resident_free(ResidentSat* r);

// The number of the instance's clauses it holds: the solver hands it those
// after them, in its own order (the base's, then the added ones).
uint64_t resident_clauses(const ResidentSat* r);
// The cores its objective holds (0: as fresh as a new one's).
uint64_t resident_cores(const ResidentSat* r);

// Adds the instance's next clause (weight 0: hard). False when memory ran
// out or CaDiCaL failed: the side is then unusable (resident_usable).
bool resident_addClause(ResidentSat* r, const Literal* literals, uint64_t n, uint64_t weight);
bool resident_usable(const ResidentSat* r);

struct ResidentRun {
    const int32_t* assumptions;  // DIMACS literals, of this solve only
    size_t numAssumptions;
    uint64_t conflicts;  // the budget of CaDiCaL's conflicts for this solve
    uint64_t timeBudgetNs;  // and of time from the call on, in ns; 0: none
    bool modelFirst;  // a first call without the objective, for a model to stop with
    bool (*stopRequested)(void* data);  // polled inside CaDiCaL
    void* stopData;
    void (*log)(void* data, const char* line);  // progress lines, without "c "; null: none
    void* logData;
};

enum class ResidentAnswer {
    open,           // the budget ran out or a stop was asked: no answer
    optimum,        // the model is optimal under the assumptions; its cost is the bound
    unsatisfiable,  // the hard clauses and the assumptions have no model
    failed,         // memory ran out inside: the side is unusable
};

struct ResidentOutcome {
    ResidentAnswer answer;
    Cost lowerBound;  // proven under the assumptions
    uint64_t conflicts;
    uint64_t calls;
    uint64_t cores;
    bool stopped;  // a stop request was seen (and not asked again); not set by the deadline
    bool modelRead;  // the model buffer holds a model of the hard clauses and assumptions
};

// One solve within the run's budget. Every model a call finds goes into
// model, a value for each of the instance's numVariables variables (0 or
// 1): with optimum, the optimal one; otherwise the last one found, if any
// (modelRead), for a solve stopped before it had another.
ResidentOutcome resident_solve(ResidentSat* r, const ResidentRun* run, uint64_t numVariables, uint8_t* model);

}  // namespace Lorvane
