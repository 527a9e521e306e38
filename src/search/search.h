// The local search layer's interface, for other layers: the solve driver
// and its context (statistics, the companion's and the solver's hooks, the
// report signals), with the parameters, the memory plan, the result and the
// clauses' reordering of the units below. What crosses units inside the
// layer stands in search/state.h and search/walk.h, the layer's own.
#pragma once

#include <csignal>
#include <cstdint>

#include "search/clause_order.h"
#include "search/memory_plan.h"
#include "search/params.h"
#include "search/random.h"
#include "search/result.h"
#include "model/wcnf.h"

namespace Lorvane {

// Counters of the run, for the statistics lines.
struct SolveStatistics {
    uint64_t tries;      // tries of the full search begun so far
    uint64_t flips;      // flips of the full search
    uint64_t hardFlips;  // flips of the hard-clause phase
    uint64_t bestTry;    // try and flip count at the latest store
    uint64_t bestFlip;
};

// A companion search that the driver runs between slices of flips, in the
// same thread (the solver sets it for -c).
enum CompanionVerdict : uint32_t {
    companionGoOn = 0,     // flip on for nextSlice flips (after a final call: it is done)
    companionModel = 1,    // Variable.value holds a model of the hard clauses, cheaper than the stored result
    companionOptimum = 2,  // the stored result is optimal
    companionUnsat = 3,    // the hard clauses are unsatisfiable
};
struct CompanionCall {
    uint64_t flips;      // in: flips since the previous call
    bool final;          // in: the local search has spent its tries; the companion runs alone
    bool alone;          // in: there is no local search (-l 0): each call gets a fixed share of work
    bool idle;           // out: it is off and will make no further progress
    uint64_t nextSlice;  // out: flips until the next call
    Cost proofAt;        // out: a stored cost at or below this one it can prove optimal at once (0: none)
};

// What one run of lorv_solve reads and writes besides the instance, its
// working block and its result: the generator, the counters, and the hooks
// through which the solver around it watches and steers the search. Null
// hooks are never called; with the companion null the driver searches
// exactly as without one.
struct SearchContext {
    RandomState random;
    SolveStatistics statistics;
    // Called inside every store of a new best result (with
    // blockReportSignals, while the report signals are still blocked, so that
    // what it writes cannot interleave with a handler's report).
    void (*onStore)(void* data, const Result* result);
    void* onStoreData;
    uint32_t (*companion)(void* data, WCNF* wcnf, const Result* result, CompanionCall* call);
    void* companionData;
    // Polled every kPollFlips flips of either phase and between the
    // companion's calls: true ends the run with the result stored so far.
    bool (*stopRequested)(void* data);
    void* stopData;
    // Called before each try's start assignment and before each call of a
    // companion that runs alone: it may put a better result in place of the
    // stored one (a portfolio's shared best), from which the try then starts.
    void (*beforeTry)(void* data, Result* result);
    void* beforeTryData;
    // A signal handler reports the result (the command line): every write to
    // it is made with the report signals blocked.
    bool blockReportSignals;
};

// Flips between two polls of SearchContext.stopRequested: well under a
// millisecond on any instance.
constexpr uint64_t kPollFlips = 1024;

// The signals whose handler reports the stored result (SIGINT, SIGTERM and
// SIGALRM of the time limit); a store blocks them while it writes.
sigset_t lorv_reportSignals();

void lorv_solve(WCNF* wcnf, const Params* params, uint8_t* block, const MemoryRequirements* req,
                Result* result, SearchContext* context);
// The hard phase starts from the 2-SAT lookahead when at least half of the
// hard clauses are hard 2-clauses, and from decimation otherwise.
bool lorv_startsWithTwoSat(const WCNF* wcnf, const MemoryRequirements* req);

}  // namespace Lorvane
