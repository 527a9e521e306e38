// The companion's record, the layer's own: everything the SAT side of one run
// holds (the Engine) and the terms and totalizers of the objective it works
// on. Every unit of src/sat/ uses it; nothing outside src/sat/ includes it
// (the rest of the solver sees the opaque CompanionEngine of sat/companion.h).
// It may use the instance (wcnf.h), the local search's result and driver
// call (Lorvane.h) and the objective's encoding (sat/objective.h).
//
// Objective: every soft clause becomes a term "literal a is true" with the
// clause's weight: a unit soft clause by its own literal, any other by a
// selector s with the clause (C or -s). OLL then works on the reformulated
// objective LB + sum of w(t) * [t false]: a core (terms that cannot all be
// true) raises LB by its smallest weight w, takes w off each of its terms and
// is relaxed by a totalizer over its negated terms, whose outputs o_k (at
// least k of them false) enter the objective as terms "-o_k" of weight w.
// Outputs are introduced one at a time: -o_(k+1) only once -o_k has lost all
// of its weight. When every term of positive weight holds in a model, that
// model costs exactly LB, which proves it optimal.
//
// Weights and bounds are 128-bit: soft weights reach 2^63 - 1 and their sums
// exceed 2^64.
#pragma once

#include <cstdint>
#include <vector>

#include "search/search.h"
#include "sat/companion.h"
#include "sat/objective.h"
#include "model/wcnf.h"

namespace CaDiCaL {
class Solver;
}

namespace Lorvane {

struct ConflictCounter;  // sat/solve.h
struct StopPoll;

using Weight = unsigned __int128;

// One term of the objective: it holds when `lit` is true.
struct Term {
    int lit;
    Weight weight;       // what is left of it; 0: no longer assumed
    uint32_t totalizer;  // index + 1 of the totalizer whose output -lit is; 0 for a soft clause's term
    uint64_t bound;      // k of that output o_k
    bool hardened;       // lit was added as a unit clause
    bool followed;       // the totalizer's next output has been introduced
    uint64_t clause;     // the soft clause a selector stands for; kNoClause for a unit's literal or an output
};

constexpr uint64_t kNoClause = UINT64_MAX;

// A node of a totalizer: outs[k - 1] is implied by "at least k of the inputs
// below are true". Clauses exist for every pair (i, j) with i <= doneLeft,
// j <= doneRight and 1 <= i + j <= doneOut of the children's output counts.
struct TotNode {
    int32_t left, right;  // children, -1 for a leaf
    uint64_t size;        // inputs below
    std::vector<int> outs;
    uint64_t doneLeft, doneRight, doneOut;
};

struct Totalizer {
    std::vector<TotNode> nodes;
    int32_t root;
    Weight weight;  // of each of its output terms
};

struct PendingCore {
    std::vector<uint32_t> terms;
    Weight weight;
};

enum class Stage { feasibility, search, done };

// Everything the SAT side of one run holds; outside src/sat/ it is the
// opaque CompanionEngine.
struct Engine {
    bool on;
    bool closed;  // complete_close ran: no more lines, no polls
    bool failed;  // a call into CaDiCaL threw: it is never called again, only deleted (unless torn: see sat/solve.h)
    CompanionSettings settings;
    bool loaded;
    CaDiCaL::Solver* solver;
    ConflictCounter* counter;
    StopPoll* poll;
    // A failed solver's release (see sat/solve.h): a CaDiCaL call that may
    // resize its variable tables is under way; the variables its tables hold
    // room for, as far as the companion can tell.
    bool resizing;
    uint64_t tableVars;
    uint64_t failAtCall;      // for tests: see complete_failAtSolveCall
    uint64_t failAtConflict;  // and complete_failAtConflict
    const WCNF* wcnf;
    uint64_t viewClauses;  // the clauses of the first call's view: what the loading loads
    uint64_t numClauses;  // the full view, as at loading
    uint64_t numVariables;
    int maxVar;
    Stage stage;
    std::vector<Term> terms;
    std::vector<Totalizer> totalizers;
    std::vector<PendingCore> pending;
    Weight constant;  // weights of empty soft clauses: falsified by every assignment
    Weight lowerBound;
    Weight level;     // terms of at least this weight are assumed
    Weight maxTermWeight;  // at least the largest weight of a term not hardened
    uint64_t numCores;
    uint64_t numHardened;
    // The stored result as last seen: its cost, and its true cost in 128 bits.
    uint32_t seenStatus;
    Weight seenCost;
    Weight upperBound;  // true cost of the stored assignment; valid while seenStatus is 0 or 1
    Weight phasesCost;
    bool phasesSet;
    bool phasesForced;  // until the next solver call ends
    std::vector<uint8_t> model;
    std::vector<int> assumed;  // term indices assumed in the last solve
    // Budget: flips of the next local search slice.
    uint64_t lsSlice;
    uint64_t minLsSlice;
    uint64_t flipsSeen;
    uint64_t conflictsUsed;
    uint64_t workUsed;  // conflicts and call charges of every slice: what the final budget counts
    uint64_t solveCalls;
    uint64_t callCharge;  // conflicts charged for each call besides its own
    // What the last progress line said.
    Weight printedBound;
    uint64_t printedCores;
    Weight printedLevel;
    // The stored cost as the previous call left it (after the store of a
    // model handed over): a lower one now is the local search's progress.
    Weight lastCost;
    Weight modelCost;
    // Model improvement: the soft clauses' terms (the first numSoftTerms)
    // that the stored assignment of cost improveCost falsifies, heaviest
    // first, and the next one to try.
    uint64_t numSoftTerms;
    Weight improveCost;
    bool improveBuilt;
    std::vector<Weight> softWeight;  // of each soft clause's term before any core
    std::vector<uint8_t> improveHolds;  // per soft clause's term: the stored assignment satisfies it
    std::vector<uint32_t> improveCandidates;
    size_t improveNext;
    std::vector<uint32_t> improveOpen;  // candidates whose calls reached their limit
    uint64_t improveLimit;              // conflicts per candidate, doubled for each retry of the open ones
    bool ollStalled;      // the last call at the current level reached its limit
    uint64_t levelStall;  // conflicts of the calls at this level since its last core or model
    // The model-improving phase: "the soft clauses' terms that fail weigh
    // less than linearBound" with every weight divided by 2^linearShift
    // (rounded down), over an encoding switched on by assuming linearAct.
    bool linearOn;   // it has taken over from the core-guided stage
    bool linearOff;  // no resolution fits the size budget, or the finest that fits is searched out
    bool linearBuilt;
    int linearShift;
    int linearAct;
    std::vector<ObjectiveOutput> linearOutputs;
    size_t linearForbidden;  // outputs from this one on are forbidden
    Weight linearBound;
    Weight linearSeenCost;   // the stored cost the bound last saw
    bool linearResume;       // the last call reached its limit: the next one goes on from CaDiCaL's own phases
    uint64_t linearModels;
    int weightBits;          // of the heaviest soft clause's term
    bool linearOnly;  // after the hard clauses, only the model-improving phase runs (the solution-improving strategy)
    // The phase's adder and schedule: where the capped totalizer does not fit
    // a resolution, the adder network of sat/objective.h does (its size does
    // not grow with the bound); a resolution that stalls for linearStallLimit
    // work without a model goes back to a coarser one, with a doubled limit.
    bool linearAdder;  // the encoding at this resolution is linearSum, not linearOutputs
    ObjectiveAdder linearSum;
    uint64_t linearSize;  // its clauses
    int linearTop;        // the coarsest resolution of the schedule
    uint64_t linearStall;
    uint64_t linearStallLimit;
    uint64_t linearHanded;  // models of the phase handed over
    // Per soft clause's term: its selector is also implied by the clause
    // (s <-> C), so that the instance's variables fix the adder's inputs.
    std::vector<uint8_t> linearDefined;
    // "Every soft clause holds" under one assumption (each term's literal
    // or its negated switch), while no core has raised the bound: CaDiCaL
    // searches that much faster than under one assumption per soft clause.
    int zeroAct;
    bool zeroDone;
    uint64_t zeroWork;
    // The best assignment the model-improving phase holds: the stored one
    // or a cheaper one of its own, handed over at the end of its slice (a
    // model each round would cost the local search a restart for each).
    std::vector<uint8_t> work;
    Weight workCost;
    bool workValid;
    // Shares of the round: the SAT side's work (in units of flipsPerWork
    // flips) against the local search's flips, as a ratio in 1/kShareOne.
    uint64_t satShare;
    uint64_t flipsPerWork;  // kFlipsPerWork, scaled by the instance's size
    // ---- Turns in time ----
    // With settings.timeTurns each side's turn is a span of the monotonic
    // clock (one core: both sides share the thread, so wall time is what the
    // run pays, and thread CPU time would not count the waits of a loaded
    // machine against either); a unit of work is then also kNsPerUnit of the
    // clock. Without it (flip or try limits and no time limit) the turns
    // keep the work measure, so that such runs stay reproducible.
    uint64_t turnEnd;        // nowNs() when the last slice returned; 0 before the first
    uint64_t lsNs, satNs;    // the clock of each side's turns so far
    // ns the SAT side may take in its next turn; below 0 it took more than
    // its share (the loading, a call past its end) and the local search's
    // turns repay it first.
    int64_t satAllowance;
    uint64_t flipsPerMs;     // the local search's rate in its last turns (0: not measured yet)
    // What each side achieved lately, per second of its turns: events
    // (better costs, higher bounds, cores, hardenings) and the ns they took,
    // both decayed as the run goes on.
    double lsGain, lsSpent, satGain, satSpent;
    uint32_t satPermille;    // the SAT side's share of the time, kept between the floors
    uint64_t lastShareSay;   // nowNs() of the last share line for -v
    uint64_t loadCostNs;     // what loading into CaDiCaL is expected to take; 0: not estimated yet
    // With settings.capTime (and the work measure) lsNs and satNs count the
    // clock of each side's turns too, and each CaDiCaL call of a turn ends
    // by this time of nowNs() at the latest (0: none).
    uint64_t capDeadline;
    // ---- Quick turns of a small instance (sat/incremental.cpp) ----
    uint32_t quickTurns;  // taken so far; from kQuickTurns on, the usual turns
    // ---- Levels, the check for cost 0, flip weights ----
    bool levelPerWeight;  // for tests: a level per distinct weight, whatever their diversity
    // The lightest soft clause's weight, for the check for cost 0 (sat/round.cpp).
    bool lightestKnown;
    Weight lightestSoft;
    // What a flip counts for in the turns under the work measure (sat/turns.cpp); 0: not known yet.
    uint64_t flipWeight;
};

// Settings that more than one unit of the layer reads.

constexpr uint64_t kMinLsSlice = 20000;  // and at least two flips per variable: a shorter slice tells nothing

// Flips per unit of the SAT side's work (conflicts weighed by their learnt
// clauses, and a charge per call). On 300k-clause instances a unit took the
// time of 13 to 160 flips (setcover, sched, domset, maxksat).
constexpr uint64_t kFlipsPerWork = 32;
// ... per this many variables and clauses: a conflict's propagation grows
// with the instance, a flip's does not (at 3M clauses, 32 flips per unit
// left the local search 0.65 of its result alone on maxksat-w4h-3m).
constexpr uint64_t kWorkSize = 500000;

constexpr uint64_t kSizePerConflict = 2000;  // instance size (variables + clauses) a call's overhead costs per conflict

constexpr uint64_t kImproveMaxConflicts = 64000;

// The check for cost 0 stops after this much work: an over-constrained
// random instance would keep it open for good.
constexpr uint64_t kZeroMaxWork = 1000000;

// Instances from this size on start the phase right after the hard clauses
// are satisfied: their cores are expensive and each level's call long.
constexpr uint64_t kLinearAtOnceClauses = 100000;

// Stratification by diversity (see nextLevel in sat/cores.cpp): a level takes
// in distinct weights down to level / kLevelDrop while they have fewer than
// kLevelRepeats terms each.
constexpr Weight kLevelDrop = 8;
constexpr uint64_t kLevelRepeats = 8;

// Turns in time: a unit of work's worth of the clock (the same unit took 3 to
// 100 us on 300k-clause instances).
constexpr uint64_t kNsPerUnit = 10000;

inline bool stored(uint32_t status) { return status == 0 || status == 1 || status == 4; }

}  // namespace Lorvane
