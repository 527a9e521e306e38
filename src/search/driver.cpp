// The solve driver: tries of the hard phase (from decimation or the 2-SAT
// lookahead) and of the full search, restarts, the store of new best results
// with the report signals blocked, stop polls and the companion's turns.
// Uses the walk (search/walk.h), the memory plan, the clauses' reordering,
// the parameters, the start builders and the generator.

#include "search/search.h"

#include <cassert>
#include <cstdint>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "model/memory.h"
#include "io/parallel.h"
#include "search/random.h"
#include "search/state.h"
#include "search/walk.h"

namespace Lorvane {

// ---------------------------------------------------------------------------
// Solve driver

namespace {

// The variables flipped since result.assignment was last made equal to the
// assignment. While `complete` is false the log says nothing (the values
// changed wholesale, or more flips were made than it holds) and a store
// copies every value.
struct StoreLog {
    uint64_t* vars;
    uint64_t count;
    uint64_t capacity;
    bool complete;
};

inline void logFlip(StoreLog* log, uint64_t v) {
    if (log->count < log->capacity)
        log->vars[log->count++] = v;
    else
        log->complete = false;
}

// A start assignment: the best stored one, or a random one before any store.
void initVars(WCNF* wcnf, const Result* result, RandomState* random) {
    if (result->status != 2) {
        for (uint64_t v = 0; v < wcnf->numVariables; ++v) wcnf->variables[v].value = result->assignment[v] != 0;
        return;
    }
    for (uint64_t v = 0; v < wcnf->numVariables; ++v)
        wcnf->variables[v].value = static_cast<uint64_t>(lorv_randFrom(random)) % 1000000 < 500000;
}

void resetWeights(const WCNF* wcnf, const Params* params, SearchState* state) {
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        state->clauseStates[c].weight = 1;
        uint64_t weight = wcnf->clauses[c].weight;
        if (weight != 0) state->softWeightLimits[c] = weight * params->softLimitFactor + params->softLimitOffset;
    }
}

bool hasEmptyHardClause(const WCNF* wcnf) {
    for (uint64_t c = 0; c < wcnf->numClauses; ++c)
        if (wcnf->clauses[c].weight == 0 && wcnf->clauses[c].numLiterals == 0) return true;
    return false;
}


// One run of lorv_solve: its context, its result and the companion's turn.
struct Run {
    SearchContext* context;
    Result* result;
    bool companion;  // the context's companion runs beside the search
    uint64_t left;   // flips of the companion's slice
    uint64_t flips;  // flips made in it so far
    Cost proofAt;
    uint64_t pollLeft;  // flips until the next poll of stopRequested
    bool stop;          // a proof or a stop request ended the run
};

// The report signals blocked while the result changes, when a handler reads it.
struct SignalGuard {
    bool active;
    sigset_t previous;
    explicit SignalGuard(bool block) : active(block) {
        if (!active) return;
        sigset_t blocked = lorv_reportSignals();
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    }
    ~SignalGuard() {
        if (!active) return;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
};

void storeResult(const WCNF* wcnf, Cost currentCost, Run* run, StoreLog* log) {
    SearchContext* context = run->context;
    Result* result = run->result;
    SignalGuard guard(context->blockReportSignals);
    if (log->complete) {
        for (uint64_t i = 0; i < log->count; ++i) result->assignment[log->vars[i]] = wcnf->variables[log->vars[i]].value;
    } else {
        for (uint64_t v = 0; v < wcnf->numVariables; ++v) result->assignment[v] = wcnf->variables[v].value;
    }
    log->count = 0;
    log->complete = true;
    result->cost = currentCost;
    result->status = currentCost == 0 ? 0 : 1;
    context->statistics.bestTry = context->statistics.tries;
    context->statistics.bestFlip = context->statistics.flips;
    if (context->onStore) {
        context->onStore(context->onStoreData, result);
        // The watchers' time counts: a slow one must not outlast a stop
        // request or the deadline, so the next flip polls.
        run->pollLeft = 1;
    }
}

// Asks whether the run should end; true once it should.
bool pollStop(Run* run) {
    run->pollLeft = kPollFlips;
    SearchContext* context = run->context;
    if (!run->stop && context->stopRequested && context->stopRequested(context->stopData)) run->stop = true;
    return run->stop;
}

// Counts a flip; true when the run should end.
inline bool flipEndsRun(Run* run) { return --run->pollLeft == 0 && pollStop(run); }

// Counts a flip; true when the companion's turn has come.
inline bool companionDue(Run* run) { return run->companion && ++run->flips >= run->left; }

uint32_t callCompanion(WCNF* wcnf, Run* run, bool final, bool* idle = nullptr) {
    CompanionCall call = {run->flips, final, idle != nullptr, false, 0, 0};
    run->flips = 0;
    SearchContext* context = run->context;
    uint32_t verdict = context->companion(context->companionData, wcnf, run->result, &call);
    run->left = call.nextSlice;
    if (idle) *idle = call.idle;
    run->proofAt = call.proofAt;
    if (verdict == companionOptimum || verdict == companionUnsat) {
        // One status word changes; guarded all the same, like every write
        // the handler may read.
        Result* result = run->result;
        SignalGuard guard(context->blockReportSignals);
        if (verdict == companionOptimum && result->status == 1) result->status = 4;
        if (verdict == companionUnsat && result->status == 2) result->status = 3;
        run->stop = true;
    }
    return verdict;
}

// The search state of the assignment in Variable.value, which is not known
// to equal the stored one, under the dynamic weights as they are; returns
// its cost. countsCurrent: as initAlgo's.
Cost continueFrom(const WCNF* wcnf, SearchState* state, StoreLog* log, uint64_t countsCurrent = 0) {
    log->count = 0;
    log->complete = false;
    Cost cost;
    initAlgo(wcnf, state, &cost, countsCurrent);
    return cost;
}

// One try's full search from the start assignment in Variable.value: fresh
// weights, then its search state.
Cost restartSearch(const WCNF* wcnf, const Params* params, SearchState* state, StoreLog* log,
                   uint64_t countsCurrent = 0) {
    resetWeights(wcnf, params, state);
    return continueFrom(wcnf, state, log, countsCurrent);
}

// countsCurrent: the clauses whose counts are those of the start assignment
// (as initAlgo's).
void searchAll(WCNF* wcnf, const Params* params, SearchState* state, Run* run, StoreLog* log,
               uint64_t countsCurrent = 0) {
    Result* result = run->result;
    SolveStatistics* statistics = &run->context->statistics;
    Cost currentCost = restartSearch(wcnf, params, state, log, countsCurrent);
    for (uint64_t flips = 0; flips < params->maxFlips; ++flips) {
        bool hardFalsified;
        if (state->numFalsifiedHard != 0) {
            hardFalsified = true;
        } else if (state->numFalsifiedSoft != 0) {
            if (currentCost < result->cost) {
                storeResult(wcnf, currentCost, run, log);
                // The companion can prove this cost: its turn comes at once.
                if (run->companion && currentCost <= run->proofAt) run->left = run->flips;
            }
            hardFalsified = false;
        } else {
            break;
        }
        Variable* chosen = selectVariable(wcnf, params, result->cost, currentCost, hardFalsified, state);
        flipVariable(chosen, wcnf, state, &currentCost);
        logFlip(log, variableIndex(wcnf, chosen));
        ++statistics->flips;
        if (companionDue(run)) {
            // Go on from its model with the weights learnt so far; the next
            // pass stores it. Fresh weights at every model (the SAT side
            // hands one over in most turns, each a little better) left the
            // walk no time to learn: with tries of 100 x variables,
            // domset-w-geo-300k ended at 8.0M instead of 3.1M.
            if (callCompanion(wcnf, run, false) == companionModel) currentCost = continueFrom(wcnf, state, log);
            if (run->stop) return;
        }
        if (flipEndsRun(run)) break;
    }
    if (state->numFalsifiedHard == 0 && currentCost < result->cost) storeResult(wcnf, currentCost, run, log);
}

// Stores the companion's model from Variable.value.
void takeCompanionModel(WCNF* wcnf, const Params* params, SearchState* state, Run* run, StoreLog* log) {
    Cost currentCost = restartSearch(wcnf, params, state, log);
    if (state->numFalsifiedHard == 0 && currentCost < run->result->cost) storeResult(wcnf, currentCost, run, log);
}

// Tries on the hard clauses alone until they are all satisfied or its tries
// are spent; its flips keep the hard clauses' counts and XORs. True when it
// ends with the hard clauses' counts exact for the assignment.
bool solveHard(WCNF* wcnf, const Params* hardParams, SearchState* state, const MemoryRequirements* req, Run* run,
               bool* decimationRan) {
    const Result* result = run->result;
    SolveStatistics* statistics = &run->context->statistics;
    uint64_t numClauses = wcnf->numClauses;
    wcnf->numClauses = wcnf->numHardClauses;
    bool twoSat = lorv_startsWithTwoSat(wcnf, req);
    bool countsCurrent = false;
    for (uint64_t inner = 0; inner < hardParams->maxTries; ++inner) {
        if (state->numFalsifiedHard == 0 && state->numFalsifiedSoft == 0) break;
        if (run->stop) break;
        initVars(wcnf, result, state->random);
        if (twoSat) {
            wcnf->numClauses = req->twoSat.numHard2Clauses;
            lorv_2sat(wcnf, state->twoSatBuffer, &req->twoSat);
            wcnf->numClauses = wcnf->numHardClauses;
        } else {
            lorv_decimation(wcnf, state->decimationBuffer, &req->decimation, hardParams->bmsSize, *decimationRan,
                            state->random);
            *decimationRan = true;
        }
        resetWeights(wcnf, hardParams, state);
        Cost currentCost;
        initAlgo(wcnf, state, &currentCost);
        countsCurrent = true;
        for (uint64_t flips = 0; flips < hardParams->maxFlips; ++flips) {
            if (state->numFalsifiedHard == 0 && state->numFalsifiedSoft == 0) break;
            Variable* chosen = selectVariable(wcnf, hardParams, result->cost, currentCost, true, state);
            flipVariable(chosen, wcnf, state, &currentCost);
            ++statistics->hardFlips;
            if (companionDue(run)) {
                // The companion sees the whole instance (it loads what it
                // sees, soft clauses included); a model satisfies every hard
                // clause: the phase is over.
                wcnf->numClauses = numClauses;
                uint32_t verdict = callCompanion(wcnf, run, false);
                wcnf->numClauses = wcnf->numHardClauses;
                if (verdict == companionModel) initAlgo(wcnf, state, &currentCost);
                if (run->stop) break;
            }
            if (flipEndsRun(run)) break;
        }
    }
    wcnf->numClauses = numClauses;
    return countsCurrent && !run->stop;
}

}  // namespace

sigset_t lorv_reportSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGALRM);
    return set;
}

bool lorv_startsWithTwoSat(const WCNF* wcnf, const MemoryRequirements* req) {
    return wcnf->numHardClauses != 0 && req->twoSat.numHard2Clauses * 10 / wcnf->numHardClauses > 4;
}

// Cuts the block, reorders the clauses (hard ones first, the hard 2-clauses
// first among them) with the soft weight limits, which no search has set
// yet, as scratch (two 32-bit entries per clause: pages that the search
// touches anyway),
// renumbers the occurrence entries after it, records each clause's own weight
// and literal range for the flip and chooses the hard-only view's parameters.
static void prepareSearch(WCNF* wcnf, const Params* params, uint8_t* block, const MemoryRequirements* req,
                          SearchState* state, Params* hardParams) {
    adviseHugePages(block, storeLogOffset(req) + req->storeLog);
    cutWorkingBlock(block, req, state);
    // The arrays that this set-up and initAlgo write whole, per clause or
    // per variable (the lists beside them fill only as far as they grow).
    const PageRange written[] = {
        {state->clauseStates, req->clauseStates + req->scores},
        {state->decreasingVarsPos, req->decreasingVarsPos},
        {state->falsifiedHardPos, req->falsifiedHardPos},
        {state->falsifiedSoftPos, req->falsifiedSoftPos + req->softWeightLimits},
    };
    touchPages(written, std::size(written));
    lorv_orderClauses(wcnf, reinterpret_cast<uint32_t*>(state->softWeightLimits));
    const uint64_t numClauses = wcnf->numClauses;
    *hardParams = {};
    hardParams->maxTries = params->maxTries;
    hardParams->maxFlips = params->maxFlips;
    wcnf->numClauses = wcnf->numHardClauses;
    lorv_params(wcnf, hardParams);
    wcnf->numClauses = numClauses;
    recordClauseRanges(wcnf, state);
}

void lorv_solve(WCNF* wcnf, const Params* params, uint8_t* block, const MemoryRequirements* req,
                Result* result, SearchContext* context) {
    result->status = 2;
    result->cost = kNoCost;
    SearchState state;
    Params hardParams;
    prepareSearch(wcnf, params, block, req, &state, &hardParams);
    state.random = &context->random;
    StoreLog log = {reinterpret_cast<uint64_t*>(block + storeLogOffset(req)), 0, wcnf->numVariables, false};

    // An empty hard clause is falsified by every assignment: nothing to search.
    if (hasEmptyHardClause(wcnf)) {
        result->status = 3;
        return;
    }
    state.numFalsifiedHard = UINT64_MAX;
    bool decimationRan = false;
    if (params->maxTries == 0) return;

    const bool companion = context->companion != nullptr;
    Run run = {context, result, companion, 1, 0, 0, kPollFlips, false};
    if (params->noLocalSearch) {
        // No local search: the companion, if any, runs alone until it has
        // proven its result, stops making progress or is stopped.
        bool idle = !companion;
        while (!idle && !pollStop(&run)) {
            if (context->beforeTry) context->beforeTry(context->beforeTryData, result);
            if (callCompanion(wcnf, &run, true, &idle) == companionModel)
                takeCompanionModel(wcnf, params, &state, &run, &log);
        }
        return;
    }
    if (companion) {
        if (callCompanion(wcnf, &run, false) == companionModel) takeCompanionModel(wcnf, params, &state, &run, &log);
        state.numFalsifiedHard = UINT64_MAX;
    }
    for (uint64_t tries = 0; !run.stop;) {
        if (context->beforeTry) context->beforeTry(context->beforeTryData, result);
        // With a companion, a try starts from the best stored assignment
        // once there is one, without the hard phase.
        bool hardCountsCurrent = false;
        if (wcnf->numHardClauses != 0 && !(companion && result->status != 2))
            hardCountsCurrent = solveHard(wcnf, &hardParams, &state, req, &run, &decimationRan);
        else
            initVars(wcnf, result, state.random);
        if (run.stop) break;
        context->statistics.tries = tries + 1;
        searchAll(wcnf, params, &state, &run, &log, hardCountsCurrent ? wcnf->numHardClauses : 0);
        if (run.stop) break;
        if (++tries == params->maxTries) break;
        if (state.numFalsifiedHard == 0 && state.numFalsifiedSoft == 0) break;
    }
    // The local search's limits are spent: the companion goes on alone
    // within its own budget.
    if (companion && !run.stop && result->status != 0)
        while (!pollStop(&run) && callCompanion(wcnf, &run, true) == companionModel)
            takeCompanionModel(wcnf, params, &state, &run, &log);
}

}  // namespace Lorvane
