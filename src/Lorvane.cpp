// The local search engine: parameters, search state and flips, variable
// selection with clause weighting, and the solve driver.

#include "Lorvane.h"

#include <cassert>
#include <cstdint>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "common.h"

// ---------------------------------------------------------------------------
// Search parameters

namespace {

// The seven automatic fields of Params, in their order there.
struct ParamSet {
    uint64_t bmsSize;
    uint64_t hardWeightInc;
    uint64_t softWeightInc;
    uint64_t softLimitFactor;
    uint64_t softLimitOffset;
    uint64_t hardSmoothProb;
    uint64_t softSmoothProb;
};

constexpr ParamSet kUnweightedWithHard{50, 1, 1, 10, 500, 100, 10};
constexpr ParamSet kUnweightedSoftOnly{94, 1, 1, 397, 550, 0, 2000};
constexpr ParamSet kWeightedWithHard{50, 10, 3, 0, 50, 20, 2};  // factor from the average weight
constexpr ParamSet kWeightedSoftOnly{22, 0, 1, 1, 0, 0, 1000};

void applyParamSet(const ParamSet& set, Params* params) {
    params->bmsSize = set.bmsSize;
    params->hardWeightInc = set.hardWeightInc;
    params->softWeightInc = set.softWeightInc;
    params->softLimitFactor = set.softLimitFactor;
    params->softLimitOffset = set.softLimitOffset;
    params->hardSmoothProb = set.hardSmoothProb;
    params->softSmoothProb = set.softSmoothProb;
}

}  // namespace

void lorv_params(const WCNF* wcnf, Params* params) {
    uint64_t numSoft = wcnf->numClauses - wcnf->numHardClauses;
    bool hasHard = wcnf->numHardClauses != 0;
    uint64_t weightSum = 0;
    uint64_t lengthSum = 0;
    bool weighted = false;
    if (wcnf->numClauses != wcnf->numHardClauses && wcnf->numClauses != 0) {
        for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
            const Clause* clause = &wcnf->clauses[c];
            if (clause->weight == 0) continue;
            weightSum += clause->weight;
            lengthSum += clause->numLiterals;
            weighted |= clause->weight != 1;
        }
    }

    if (!weighted) {
        applyParamSet(hasHard ? kUnweightedWithHard : kUnweightedSoftOnly, params);
    } else if (!hasHard) {
        applyParamSet(kWeightedSoftOnly, params);
    } else {
        applyParamSet(kWeightedWithHard, params);
        // A wrapped weight sum can make the average 0; like an average above
        // 1000 it then gets the smallest factor.
        uint64_t averageWeight = weightSum / numSoft;
        uint64_t factor = averageWeight == 0 ? 0 : 1000 / averageWeight;
        params->softLimitFactor = factor == 0 ? 1 : factor;
        if (lengthSum / numSoft > 100) {
            params->hardWeightInc = 300;
            params->softWeightInc = 100;
        }
    }
}

// ---------------------------------------------------------------------------
// Search state and flips

namespace {

constexpr int64_t kAbsent = -1;

// Scores are signed but move by unsigned weights; doing the sum in unsigned
// arithmetic keeps it wrapping instead of undefined.
inline void addToScore(int64_t* score, uint64_t amount) {
    *score = static_cast<int64_t>(static_cast<uint64_t>(*score) + amount);
}

inline void subFromScore(int64_t* score, uint64_t amount) {
    *score = static_cast<int64_t>(static_cast<uint64_t>(*score) - amount);
}

inline bool isTrue(const Literal* literal, const Variable* variables) {
    return variables[literal->variable].value != literal->negated;
}

}  // namespace

static void addDecreasingVar(uint64_t v, const WCNF* wcnf, SearchState* state) {
    if (state->decreasingVarsPos[v] != kAbsent || state->scores[v] <= 0) return;
    state->decreasingVars[state->numDecreasingVars] = &wcnf->variables[v];
    state->decreasingVarsPos[v] = static_cast<int64_t>(state->numDecreasingVars);
    ++state->numDecreasingVars;
}

static void remDecreasingVar(uint64_t v, const WCNF* wcnf, SearchState* state) {
    int64_t pos = state->decreasingVarsPos[v];
    if (pos == kAbsent || state->scores[v] > 0) return;
    uint64_t p = static_cast<uint64_t>(pos);
    uint64_t count = --state->numDecreasingVars;
    state->decreasingVarsPos[v] = kAbsent;
    if (p < count) {
        Variable* last = state->decreasingVars[count];
        state->decreasingVars[p] = last;
        state->decreasingVarsPos[variableIndex(wcnf, last)] = pos;
    }
}

static void addFalsifiedClause(Clause* clause, uint64_t c, uint64_t* count, Clause** list, int64_t* pos) {
    list[*count] = clause;
    pos[c] = static_cast<int64_t>(*count);
    ++*count;
}

static void remFalsifiedClause(uint64_t c, const WCNF* wcnf, uint64_t* count, Clause** list, int64_t* pos) {
    assert(pos[c] != kAbsent);
    uint64_t p = static_cast<uint64_t>(pos[c]);
    uint64_t newCount = --*count;
    pos[c] = kAbsent;
    if (p < newCount) {
        Clause* last = list[newCount];
        list[p] = last;
        pos[clauseIndex(wcnf, last)] = static_cast<int64_t>(p);
    }
}

// A falsified clause goes to the list of its kind: soft by its own weight, hard otherwise.
static void listFalsified(Clause* clause, uint64_t c, SearchState* state) {
    if (clause->weight != 0)
        addFalsifiedClause(clause, c, &state->numFalsifiedSoft, state->falsifiedSoft, state->falsifiedSoftPos);
    else
        addFalsifiedClause(clause, c, &state->numFalsifiedHard, state->falsifiedHard, state->falsifiedHardPos);
}

static void unlistFalsified(const Clause* clause, uint64_t c, const WCNF* wcnf, SearchState* state) {
    if (clause->weight != 0)
        remFalsifiedClause(c, wcnf, &state->numFalsifiedSoft, state->falsifiedSoft, state->falsifiedSoftPos);
    else
        remFalsifiedClause(c, wcnf, &state->numFalsifiedHard, state->falsifiedHard, state->falsifiedHardPos);
}

static void initAlgo(const WCNF* wcnf, SearchState* state, uint64_t* currentCost) {
    *currentCost = 0;
    state->numDecreasingVars = 0;
    state->numFalsifiedHard = 0;
    state->numFalsifiedSoft = 0;
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) {
        state->scores[v] = 0;
        state->decreasingVarsPos[v] = kAbsent;
    }

    const Variable* variables = wcnf->variables;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        Clause* clause = &wcnf->clauses[c];
        state->falsifiedHardPos[c] = kAbsent;
        state->falsifiedSoftPos[c] = kAbsent;
        uint64_t w = state->weights[c];
        uint64_t numTrue = 0;
        for (uint64_t i = 0; i < clause->numLiterals; ++i) {
            const Literal* literal = &clause->literals[i];
            if (!isTrue(literal, variables)) continue;
            if (numTrue == 0) state->critVars[c] = &wcnf->variables[literal->variable];
            ++numTrue;
        }
        state->numTrueLits[c] = numTrue;
        if (numTrue == 1) {
            subFromScore(&state->scores[variableIndex(wcnf, state->critVars[c])], w);
        } else if (numTrue == 0) {
            for (uint64_t i = 0; i < clause->numLiterals; ++i) addToScore(&state->scores[clause->literals[i].variable], w);
            *currentCost += clause->weight;
            // A clause without literals stays falsified but no flip can
            // satisfy it, so the lists that the selection draws from skip it.
            if (clause->numLiterals != 0) listFalsified(clause, c, state);
        }
    }

    for (uint64_t v = 0; v < wcnf->numVariables; ++v) addDecreasingVar(v, wcnf, state);
}

// Clause n dropped from two true occurrences to one: the variable of the one
// left becomes critical. When a clause repeats the flipped variable, the
// remaining occurrence can be one of its own that this flip has not counted
// yet (its value already shows the new value), and the walk finds nothing
// true; the critical variable is then the flipped one. A later occurrence in
// the same clause moves the count again and undoes this share through
// critVars, so the scores end exact.
static void leaveOneTrue(Clause* clause, uint64_t n, Variable* flipped, const WCNF* wcnf, SearchState* state) {
    Variable* critical = flipped;
    for (uint64_t i = 0; i < clause->numLiterals; ++i) {
        const Literal* literal = &clause->literals[i];
        if (isTrue(literal, wcnf->variables)) {
            critical = &wcnf->variables[literal->variable];
            break;
        }
    }
    uint64_t u = variableIndex(wcnf, critical);
    subFromScore(&state->scores[u], state->weights[n]);
    remDecreasingVar(u, wcnf, state);
    state->critVars[n] = critical;
}

// Clause n lost its only true occurrence.
static void falsifyClause(Clause* clause, uint64_t n, const WCNF* wcnf, SearchState* state, uint64_t* currentCost) {
    uint64_t w = state->weights[n];
    // Undoes the break share; critVars names a variable of this clause, which
    // the loop below examines again.
    addToScore(&state->scores[variableIndex(wcnf, state->critVars[n])], w);
    for (uint64_t i = 0; i < clause->numLiterals; ++i) {
        uint64_t u = clause->literals[i].variable;
        addToScore(&state->scores[u], w);
        addDecreasingVar(u, wcnf, state);
    }
    state->critVars[n] = nullptr;
    *currentCost += clause->weight;
    listFalsified(clause, n, state);
}

// Clause n gained its first true occurrence, one of the flipped variable.
static void satisfyClause(Clause* clause, uint64_t n, Variable* flipped, const WCNF* wcnf, SearchState* state,
                          uint64_t* currentCost) {
    uint64_t w = state->weights[n];
    subFromScore(&state->scores[variableIndex(wcnf, flipped)], w);
    for (uint64_t i = 0; i < clause->numLiterals; ++i) {
        uint64_t u = clause->literals[i].variable;
        subFromScore(&state->scores[u], w);
        remDecreasingVar(u, wcnf, state);
    }
    state->critVars[n] = flipped;
    *currentCost -= clause->weight;
    unlistFalsified(clause, n, wcnf, state);
}

// Clause n went from one true occurrence to two: nobody is critical any more.
static void endCritical(uint64_t n, const WCNF* wcnf, SearchState* state) {
    uint64_t u = variableIndex(wcnf, state->critVars[n]);
    addToScore(&state->scores[u], state->weights[n]);
    addDecreasingVar(u, wcnf, state);
}

static void flipVariable(Variable* variable, const WCNF* wcnf, SearchState* state, uint64_t* currentCost) {
    variable->value = !variable->value;
    const uint64_t numClauses = wcnf->numClauses;
    Literal* const* occurrences = variable->literals;
    const uint64_t numOccurrences = variable->numLiterals;
    for (uint64_t i = 0; i < numOccurrences; ++i) {
        const Literal* literal = occurrences[i];
        Clause* clause = literal->clause;
        uint64_t n = clauseIndex(wcnf, clause);
        if (n >= numClauses) continue;  // outside the current view
        uint64_t t = state->numTrueLits[n];
        if (literal->negated == variable->value) {  // true before the flip, false now
            state->numTrueLits[n] = t - 1;
            if (t == 2)
                leaveOneTrue(clause, n, variable, wcnf, state);
            else if (t == 1)
                falsifyClause(clause, n, wcnf, state, currentCost);
        } else {
            state->numTrueLits[n] = t + 1;
            if (t == 0)
                satisfyClause(clause, n, variable, wcnf, state, currentCost);
            else if (t == 1)
                endCritical(n, wcnf, state);
        }
    }
}

// ---------------------------------------------------------------------------
// Variable selection and clause weighting

namespace {

// rand() is never negative; widening it first keeps the modulo unsigned.
inline uint64_t randBelow(uint64_t bound) {
    return static_cast<uint64_t>(rand()) % bound;
}

}  // namespace

// Best-from-multiple: the best-scoring of bmsSize draws from the decreasing
// variables; of equal scores the earliest draw wins.
static Variable* pickDecreasingVar(const WCNF* wcnf, const Params* params, const SearchState* state) {
    uint64_t count = state->numDecreasingVars;
    Variable* best = state->decreasingVars[randBelow(count)];
    if (params->bmsSize <= 1) return best;
    int64_t bestScore = state->scores[variableIndex(wcnf, best)];
    for (uint64_t k = 1; k < params->bmsSize; ++k) {
        Variable* drawn = state->decreasingVars[randBelow(count)];
        int64_t score = state->scores[variableIndex(wcnf, drawn)];
        if (score > bestScore) {
            best = drawn;
            bestScore = score;
        }
    }
    return best;
}

// Raises the dynamic weight of every listed falsified clause by inc, and the
// score of each of its occurrences with it.
static void raiseWeights(const WCNF* wcnf, SearchState* state, Clause** list, uint64_t count, uint64_t inc,
                         const uint64_t* limits) {
    for (uint64_t k = 0; k < count; ++k) {
        Clause* clause = list[k];
        uint64_t c = clauseIndex(wcnf, clause);
        if (limits && state->weights[c] >= limits[c]) continue;
        state->weights[c] += inc;
        for (uint64_t i = 0; i < clause->numLiterals; ++i) {
            uint64_t u = clause->literals[i].variable;
            addToScore(&state->scores[u], inc);
            addDecreasingVar(u, wcnf, state);
        }
    }
}

// Lowers by dec the dynamic weight of every satisfied clause of the kind
// (hard or soft) whose weight is above dec; only a critical variable's score
// carries such a weight.
static void smoothWeights(const WCNF* wcnf, SearchState* state, bool hard, uint64_t dec) {
    const int64_t* falsifiedPos = hard ? state->falsifiedHardPos : state->falsifiedSoftPos;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        if ((wcnf->clauses[c].weight == 0) != hard || falsifiedPos[c] != kAbsent || state->weights[c] <= dec)
            continue;
        state->weights[c] -= dec;
        if (state->numTrueLits[c] == 1) {
            uint64_t u = variableIndex(wcnf, state->critVars[c]);
            addToScore(&state->scores[u], dec);
            addDecreasingVar(u, wcnf, state);
        }
    }
}

// The highest-scoring variable of a random falsified clause, hard ones first;
// of equal scores the earlier literal wins.
static Variable* pickFromFalsifiedClause(const WCNF* wcnf, const SearchState* state) {
    bool fromHard = state->numFalsifiedHard > 0;
    uint64_t count = fromHard ? state->numFalsifiedHard : state->numFalsifiedSoft;
    Clause* clause = (fromHard ? state->falsifiedHard : state->falsifiedSoft)[randBelow(count)];
    assert(clause->numLiterals > 0);
    uint64_t best = clause->literals[0].variable;
    for (uint64_t i = 1; i < clause->numLiterals; ++i) {
        uint64_t u = clause->literals[i].variable;
        if (state->scores[u] > state->scores[best]) best = u;
    }
    return &wcnf->variables[best];
}

static Variable* selectVariable(const WCNF* wcnf, const Params* params, uint64_t bestCost, uint64_t currentCost,
                                bool hardFalsified, SearchState* state) {
    assert(state->numFalsifiedHard + state->numFalsifiedSoft > 0);
    if (state->numDecreasingVars > 0) return pickDecreasingVar(wcnf, params, state);

    // Stuck: no single flip lowers the weighted falsified total. The hard draw
    // is made every time so that the draw sequence does not depend on it.
    if (randBelow(1000000) >= params->hardSmoothProb || hardFalsified)
        raiseWeights(wcnf, state, state->falsifiedHard, state->numFalsifiedHard, params->hardWeightInc, nullptr);
    else
        smoothWeights(wcnf, state, true, params->hardWeightInc);

    if (currentCost >= bestCost) {
        if (randBelow(1000000) < params->softSmoothProb)
            smoothWeights(wcnf, state, false, params->softWeightInc);
        else if (!hardFalsified)
            raiseWeights(wcnf, state, state->falsifiedSoft, state->numFalsifiedSoft, params->softWeightInc,
                         state->softWeightLimits);
    }

    return pickFromFalsifiedClause(wcnf, state);
}

// ---------------------------------------------------------------------------
// Working memory plan

uint64_t lorv_calcMemoryRequirements(const WCNF* wcnf, uint64_t* varCounts, MemoryRequirements* req) {
    uint64_t perClause = wcnf->numClauses * 8;
    uint64_t perVariable = wcnf->numVariables * 8;
    req->weights = perClause;
    req->numTrueLits = perClause;
    req->scores = perVariable;
    req->critVars = perClause;
    req->decreasingVars = perVariable;
    req->decreasingVarsPos = perVariable;
    req->falsifiedHard = perClause;
    req->falsifiedHardPos = perClause;
    req->falsifiedSoft = perClause;
    req->falsifiedSoftPos = perClause;
    req->softWeightLimits = perClause;
    req->decimationBuffer = roundUpTo8(lorv_decimation_calcMemoryRequirements(wcnf, &req->decimation));
    req->twoSatBuffer = roundUpTo8(lorv_2sat_calcMemoryRequirements(wcnf, varCounts, &req->twoSat));
    req->storeLog = perVariable;
    return 8 * perClause + 3 * perVariable + req->decimationBuffer + req->twoSatBuffer + req->storeLog;
}

// ---------------------------------------------------------------------------
// Solve driver

SolveStatistics lorv_statistics = {};
void (*lorv_onStore)(const Result* result) = nullptr;
uint32_t (*lorv_companion)(WCNF* wcnf, const Result* result, CompanionCall* call) = nullptr;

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

// The arrays lie one after the other in the order of MemoryRequirements;
// every size is a multiple of 8, so every array is 8-byte aligned.
void cutWorkingBlock(uint8_t* block, const MemoryRequirements* req, SearchState* state) {
    uint8_t* at = block;
    auto take = [&at](uint64_t bytes) {
        uint8_t* start = at;
        at += bytes;
        return start;
    };
    state->weights = reinterpret_cast<uint64_t*>(take(req->weights));
    state->numTrueLits = reinterpret_cast<uint64_t*>(take(req->numTrueLits));
    state->scores = reinterpret_cast<int64_t*>(take(req->scores));
    state->critVars = reinterpret_cast<Variable**>(take(req->critVars));
    state->decreasingVars = reinterpret_cast<Variable**>(take(req->decreasingVars));
    state->decreasingVarsPos = reinterpret_cast<int64_t*>(take(req->decreasingVarsPos));
    state->falsifiedHard = reinterpret_cast<Clause**>(take(req->falsifiedHard));
    state->falsifiedHardPos = reinterpret_cast<int64_t*>(take(req->falsifiedHardPos));
    state->falsifiedSoft = reinterpret_cast<Clause**>(take(req->falsifiedSoft));
    state->falsifiedSoftPos = reinterpret_cast<int64_t*>(take(req->falsifiedSoftPos));
    state->softWeightLimits = reinterpret_cast<uint64_t*>(take(req->softWeightLimits));
    state->decimationBuffer = take(req->decimationBuffer);
    state->twoSatBuffer = take(req->twoSatBuffer);
    state->numDecreasingVars = 0;
    state->numFalsifiedHard = 0;
    state->numFalsifiedSoft = 0;
}

// The store log lies behind the last SearchState array.
uint64_t storeLogOffset(const MemoryRequirements* req) {
    return req->weights + req->numTrueLits + req->scores + req->critVars + req->decreasingVars +
           req->decreasingVarsPos + req->falsifiedHard + req->falsifiedHardPos + req->falsifiedSoft +
           req->falsifiedSoftPos + req->softWeightLimits + req->decimationBuffer + req->twoSatBuffer;
}

bool lorv_isWCNFClauseHard(const Clause* clause) { return clause->weight == 0; }

// Swaps two clause records whole and points their literals at the new places.
void swapClauses(WCNF* wcnf, uint64_t i, uint64_t j) {
    Clause* clauses = wcnf->clauses;
    Clause held = clauses[i];
    clauses[i] = clauses[j];
    clauses[j] = held;
    for (uint64_t k = 0; k < clauses[i].numLiterals; ++k) clauses[i].literals[k].clause = &clauses[i];
    for (uint64_t k = 0; k < clauses[j].numLiterals; ++k) clauses[j].literals[k].clause = &clauses[j];
}

// A start assignment: the best stored one, or a random one before any store.
void initVars(WCNF* wcnf, const Result* result) {
    if (result->status != 2) {
        for (uint64_t v = 0; v < wcnf->numVariables; ++v) wcnf->variables[v].value = result->assignment[v] != 0;
        return;
    }
    for (uint64_t v = 0; v < wcnf->numVariables; ++v)
        wcnf->variables[v].value = static_cast<uint64_t>(std::rand()) % 1000000 < 500000;
}

void resetWeights(const WCNF* wcnf, const Params* params, SearchState* state) {
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        state->weights[c] = 1;
        uint64_t weight = wcnf->clauses[c].weight;
        if (weight != 0) state->softWeightLimits[c] = weight * params->softLimitFactor + params->softLimitOffset;
    }
}

bool hasEmptyHardClause(const WCNF* wcnf) {
    for (uint64_t c = 0; c < wcnf->numClauses; ++c)
        if (wcnf->clauses[c].weight == 0 && wcnf->clauses[c].numLiterals == 0) return true;
    return false;
}


void storeResult(const WCNF* wcnf, uint64_t currentCost, Result* result, StoreLog* log) {
    sigset_t blocked = lorv_reportSignals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    if (log->complete) {
        for (uint64_t i = 0; i < log->count; ++i) result->assignment[log->vars[i]] = wcnf->variables[log->vars[i]].value;
    } else {
        for (uint64_t v = 0; v < wcnf->numVariables; ++v) result->assignment[v] = wcnf->variables[v].value;
    }
    log->count = 0;
    log->complete = true;
    result->cost = currentCost;
    result->status = currentCost == 0 ? 0 : 1;
    lorv_statistics.bestTry = lorv_statistics.tries;
    lorv_statistics.bestFlip = lorv_statistics.flips;
    if (lorv_onStore) lorv_onStore(result);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// The companion's turn: set by lorv_solve while lorv_companion runs beside
// the search, null otherwise.
struct Interleave {
    uint64_t left;   // flips of the slice
    uint64_t flips;  // flips made in it so far
    uint64_t proofAt;
    bool stop;       // a proof ended the run
    Result* result;
};
Interleave* interleave = nullptr;

// Counts a flip; true when the companion's turn has come.
inline bool companionDue() { return ++interleave->flips >= interleave->left; }

uint32_t callCompanion(WCNF* wcnf, bool final) {
    CompanionCall call = {interleave->flips, final, 0, 0};
    interleave->flips = 0;
    uint32_t verdict = lorv_companion(wcnf, interleave->result, &call);
    interleave->left = call.nextSlice;
    interleave->proofAt = call.proofAt;
    if (verdict == companionOptimum || verdict == companionUnsat) {
        // One status word changes; blocked all the same, like every write
        // the handler may read.
        Result* result = interleave->result;
        sigset_t blocked = lorv_reportSignals();
        sigset_t previous;
        sigprocmask(SIG_BLOCK, &blocked, &previous);
        if (verdict == companionOptimum && result->status == 1) result->status = 4;
        if (verdict == companionUnsat && result->status == 2) result->status = 3;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        interleave->stop = true;
    }
    return verdict;
}

// One try's full search from the start assignment in Variable.value.
void searchAll(WCNF* wcnf, const Params* params, SearchState* state, Result* result, StoreLog* log) {
    log->count = 0;
    log->complete = false;  // the start assignment is not known to equal the stored one
    resetWeights(wcnf, params, state);
    uint64_t currentCost;
    initAlgo(wcnf, state, &currentCost);
    for (uint64_t flips = 0; flips < params->maxFlips; ++flips) {
        bool hardFalsified;
        if (state->numFalsifiedHard != 0) {
            hardFalsified = true;
        } else if (state->numFalsifiedSoft != 0) {
            if (currentCost < result->cost) {
                storeResult(wcnf, currentCost, result, log);
                // The companion can prove this cost: its turn comes at once.
                if (interleave && currentCost <= interleave->proofAt) interleave->left = interleave->flips;
            }
            hardFalsified = false;
        } else {
            break;
        }
        Variable* chosen = selectVariable(wcnf, params, result->cost, currentCost, hardFalsified, state);
        flipVariable(chosen, wcnf, state, &currentCost);
        logFlip(log, variableIndex(wcnf, chosen));
        ++lorv_statistics.flips;
        if (interleave && companionDue()) {
            if (callCompanion(wcnf, false) == companionModel) {  // restart from it; the next pass stores it
                log->complete = false;
                resetWeights(wcnf, params, state);
                initAlgo(wcnf, state, &currentCost);
            }
            if (interleave->stop) return;
        }
    }
    if (state->numFalsifiedHard == 0 && currentCost < result->cost) storeResult(wcnf, currentCost, result, log);
}

// Stores the companion's model from Variable.value.
void takeCompanionModel(WCNF* wcnf, const Params* params, SearchState* state, Result* result, StoreLog* log) {
    log->complete = false;
    resetWeights(wcnf, params, state);
    uint64_t currentCost;
    initAlgo(wcnf, state, &currentCost);
    if (state->numFalsifiedHard == 0 && currentCost < result->cost) storeResult(wcnf, currentCost, result, log);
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

uint64_t moveClausesFirst(WCNF* wcnf, bool (*predicate)(const Clause*)) {
    uint64_t n = wcnf->numClauses;
    uint64_t j = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (predicate(&wcnf->clauses[i])) continue;
        j = (i > j ? i : j) + 1;
        while (j < n && !predicate(&wcnf->clauses[j])) ++j;
        if (j == n) return i;
        swapClauses(wcnf, i, j);
    }
    return n;
}

bool isHard2Clause(const Clause* clause) { return clause->weight == 0 && clause->numLiterals <= 2; }

bool lorv_startsWithTwoSat(const WCNF* wcnf, const MemoryRequirements* req) {
    return wcnf->numHardClauses != 0 && req->twoSat.numHard2Clauses * 10 / wcnf->numHardClauses > 4;
}

unsigned lorv_init() {
    unsigned seed = static_cast<unsigned>(std::time(nullptr));
    std::srand(seed);
    return seed;
}

void solveHard(WCNF* wcnf, const Params* hardParams, SearchState* state, const MemoryRequirements* req,
               const Result* result, bool* decimationRan) {
    uint64_t numClauses = wcnf->numClauses;
    wcnf->numClauses = wcnf->numHardClauses;
    bool twoSat = lorv_startsWithTwoSat(wcnf, req);
    for (uint64_t inner = 0; inner < hardParams->maxTries; ++inner) {
        if (state->numFalsifiedHard == 0 && state->numFalsifiedSoft == 0) break;
        if (interleave && interleave->stop) break;
        initVars(wcnf, result);
        if (twoSat) {
            wcnf->numClauses = req->twoSat.numHard2Clauses;
            lorv_2sat(wcnf, state->twoSatBuffer, &req->twoSat);
            wcnf->numClauses = wcnf->numHardClauses;
        } else {
            lorv_decimation(wcnf, state->decimationBuffer, &req->decimation, hardParams->bmsSize, *decimationRan);
            *decimationRan = true;
        }
        resetWeights(wcnf, hardParams, state);
        uint64_t currentCost;
        initAlgo(wcnf, state, &currentCost);
        for (uint64_t flips = 0; flips < hardParams->maxFlips; ++flips) {
            if (state->numFalsifiedHard == 0 && state->numFalsifiedSoft == 0) break;
            Variable* chosen = selectVariable(wcnf, hardParams, result->cost, currentCost, true, state);
            flipVariable(chosen, wcnf, state, &currentCost);
            ++lorv_statistics.hardFlips;
            if (interleave && companionDue()) {
                // A model satisfies every hard clause: the phase is over.
                if (callCompanion(wcnf, false) == companionModel) initAlgo(wcnf, state, &currentCost);
                if (interleave->stop) break;
            }
        }
    }
    wcnf->numClauses = numClauses;
}

void lorv_solve(WCNF* wcnf, const Params* params, uint8_t* block, const MemoryRequirements* req,
                Result* result) {
    result->status = 2;
    result->cost = UINT64_MAX;
    SearchState state;
    cutWorkingBlock(block, req, &state);
    StoreLog log = {reinterpret_cast<uint64_t*>(block + storeLogOffset(req)), 0, wcnf->numVariables, false};

    uint64_t numClauses = wcnf->numClauses;
    wcnf->numClauses = moveClausesFirst(wcnf, lorv_isWCNFClauseHard);
    moveClausesFirst(wcnf, isHard2Clause);
    Params hardParams = {};
    hardParams.maxTries = params->maxTries;
    hardParams.maxFlips = params->maxFlips;
    wcnf->numClauses = wcnf->numHardClauses;
    lorv_params(wcnf, &hardParams);
    wcnf->numClauses = numClauses;

    // An empty hard clause is falsified by every assignment: nothing to search.
    if (hasEmptyHardClause(wcnf)) {
        result->status = 3;
        return;
    }
    state.numFalsifiedHard = UINT64_MAX;
    bool decimationRan = false;
    if (params->maxTries == 0) return;

    Interleave running = {1, 0, 0, false, result};
    if (lorv_companion) {
        interleave = &running;
        if (callCompanion(wcnf, false) == companionModel) takeCompanionModel(wcnf, params, &state, result, &log);
        state.numFalsifiedHard = UINT64_MAX;
    }
    for (uint64_t tries = 0; !running.stop;) {
        // With a companion, a try starts from the best stored assignment
        // once there is one, without the hard phase.
        if (wcnf->numHardClauses != 0 && !(interleave && result->status != 2))
            solveHard(wcnf, &hardParams, &state, req, result, &decimationRan);
        else
            initVars(wcnf, result);
        if (running.stop) break;
        lorv_statistics.tries = tries + 1;
        searchAll(wcnf, params, &state, result, &log);
        if (running.stop) break;
        if (++tries == params->maxTries) break;
        if (state.numFalsifiedHard == 0 && state.numFalsifiedSoft == 0) break;
    }
    // The local search's limits are spent: the companion goes on alone
    // within its own budget.
    if (interleave && !running.stop && result->status != 0)
        while (callCompanion(wcnf, true) == companionModel) takeCompanionModel(wcnf, params, &state, result, &log);
    interleave = nullptr;
}
