// The local search engine: parameters, memory plan, search state, selection
// with clause weighting, and the solve driver.
#pragma once

#include <csignal>
#include <cstdint>

#include "2SAT.h"
#include "decimation.h"
#include "model/wcnf.h"
#include "random.h"

struct Params {
    uint64_t maxTries;
    uint64_t maxFlips;
    uint64_t bmsSize;
    uint64_t hardWeightInc;
    uint64_t softWeightInc;
    uint64_t softLimitFactor;
    uint64_t softLimitOffset;
    uint64_t hardSmoothProb;  // millionths
    uint64_t softSmoothProb;  // millionths
    bool noLocalSearch;       // no tries at all: a companion, if any, runs alone
};

// A cost: the sum of the weights of falsified soft clauses. Weights reach
// 2^63 - 1 and there are fewer than 2^31 clauses, so every cost is below
// 2^94 and exact in 128 bits.
using Cost = unsigned __int128;

// Above every cost: what a result that holds no assignment compares as.
constexpr Cost kNoCost = ~Cost{0};

// The best stored result, shared with the signal handler.
// status 0: cost 0 stored; 1: feasible assignment of cost > 0 stored;
// 2: nothing stored; 3: the hard clauses are unsatisfiable (an empty one, or
// a proof of the companion search; nothing stored); 4: the stored
// assignment, of cost > 0, is proven optimal. Without an assignment (2, 3)
// cost is kNoCost, so that any feasible assignment compares below it.
struct Result {
    uint32_t status;
    Cost cost;
    uint8_t* assignment;  // numVariables bytes, 0 false, otherwise true
};

inline bool hasAssignment(const Result* result) {
    return result->status == 0 || result->status == 1 || result->status == 4;
}

// Puts an assignment of numVariables bytes and its exact cost in place of
// the result when it is strictly cheaper (or the result has none, and the
// hard clauses are not proven unsatisfiable); true when it did.
bool replaceIfCheaper(Result* result, const uint8_t* assignment, Cost cost, uint64_t numVariables);

// The per-clause fields that a flip reads together, in one 32-byte record, so
// that an occurrence costs one cache line, and a clause that crosses between
// none and one true literal one more for its variables.
struct ClauseState {
    uint64_t weight;        // dynamic weight, never below 1
    uint64_t ownWeight;     // the clause's own weight (0: hard), as in Clause.weight
    uint32_t numTrueLits;   // true literal occurrences
    uint32_t critVar;       // XOR of the variables of the true occurrences
    uint32_t firstLiteral;  // the clause's literals: literals[firstLiteral ...
    uint32_t numLiterals;   // ... firstLiteral + numLiterals - 1] of SearchState, in literal order
};

// The position of an entry that is in no list.
constexpr uint32_t kNotListed = UINT32_MAX;

// Invariants, for every clause c below numClauses and every variable v, after
// initAlgo and after each flip or weight change:
//  1. clauseStates[c].numTrueLits = number of true literal occurrences of c;
//  2. clauseStates[c].critVar = XOR of the variables of those occurrences, so
//     with numTrueLits 1 it is the critical variable (0 with none);
//  3. scores[v] = make(v) - break(v) over the dynamic weights (make: weights
//     of falsified clauses, once per occurrence of v; break: weights of the
//     clauses with one true literal whose critical variable is v);
//  4. v is in decreasingVars exactly when scores[v] > 0, at most once, and
//     decreasingVarsPos[v] is its position there (else kNotListed);
//  5. c is in falsifiedHard / falsifiedSoft exactly when it is falsified and
//     has literals, by its own weight (0: hard); the Pos arrays hold the
//     positions (else kNotListed);
//  6. the caller's currentCost = sum of the own weights of falsified clauses.
// Variables and clauses are named by their 32-bit indices (see
// lorv_fitsCompactIndices).
struct SearchState {
    ClauseState* clauseStates;
    int64_t* scores;
    uint64_t numDecreasingVars;
    uint32_t* decreasingVars;
    uint32_t* decreasingVarsPos;
    uint64_t numFalsifiedHard;
    uint32_t* falsifiedHard;
    uint32_t* falsifiedHardPos;
    uint64_t numFalsifiedSoft;
    uint32_t* falsifiedSoft;
    uint32_t* falsifiedSoftPos;
    uint64_t* softWeightLimits;
    uint8_t* decimationBuffer;
    uint8_t* twoSatBuffer;
    // The instance's literal store, which the ClauseState records index (not
    // part of the working block).
    const Literal* literals;
    // The generator that the selection draws from (the run's own).
    RandomState* random;
};

// Byte sizes of the SearchState arrays, under the same names and in the order
// the working block is cut, then the builders' own plans.
struct MemoryRequirements {
    uint64_t clauseStates;
    uint64_t scores;
    uint64_t decreasingVars;
    uint64_t decreasingVarsPos;
    uint64_t falsifiedHard;
    uint64_t falsifiedHardPos;
    uint64_t falsifiedSoft;
    uint64_t falsifiedSoftPos;
    uint64_t softWeightLimits;
    uint64_t decimationBuffer;
    uint64_t twoSatBuffer;
    DecimationMemoryRequirements decimation;
    TwoSatMemoryRequirements twoSat;
    // The variables flipped since the last store (numVariables x 8), cut
    // after twoSatBuffer: a store then copies only those, not every value.
    uint64_t storeLog;
};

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

void lorv_params(const WCNF* wcnf, Params* params);
// The search names clauses, variables and literals by 31- and 32-bit
// indices: it takes fewer than 2^31 clauses, at most 2^31 variables and
// fewer than 2^32 - 1 literals in all, the clauses' literals lying in the literal store (as
// the reader makes them). Larger instances need over 100 GB of memory anyway.
bool lorv_fitsCompactIndices(const WCNF* wcnf);
uint64_t lorv_calcMemoryRequirements(const WCNF* wcnf, uint64_t* varCounts, MemoryRequirements* req);
void lorv_solve(WCNF* wcnf, const Params* params, uint8_t* block, const MemoryRequirements* req,
                Result* result, SearchContext* context);
// Partitions the clauses in place; returns how many satisfy the predicate
// (they stand first). The occurrence entries are not renumbered: origins,
// when given, is permuted like the clauses, so that the caller can.
uint64_t moveClausesFirst(WCNF* wcnf, bool (*predicate)(const Clause*), uint32_t* origins = nullptr);
bool isHard2Clause(const Clause* clause);
// The reordering that lorv_solve makes first (hard clauses first, the hard
// 2-clauses first among them, the occurrences renumbered), made once on an
// instance that several searches then share: on it their own reordering
// finds nothing to move and writes nothing. scratch: 2 x numClauses entries.
void lorv_orderClauses(WCNF* wcnf, uint32_t* scratch);
// The hard phase starts from the 2-SAT lookahead when at least half of the
// hard clauses are hard 2-clauses, and from decimation otherwise.
bool lorv_startsWithTwoSat(const WCNF* wcnf, const MemoryRequirements* req);
