// The search layer's own (not for other layers): the hot path of the walk,
// the state's bookkeeping, its building from an assignment, the flip, the
// selection of the variable to flip and the clause weighting. These routines
// call each other millions of times a second: they are defined here with
// internal linkage so that the unit of the flip loops (search/driver.cpp),
// the one unit that includes this header, compiles them together with the
// loops, as the compiler can inline them there. Uses the search state, the
// parameters, the generator, the instance records and the passes' stop
// polls.
#pragma once

#include <cassert>
#include <cstdint>


#include "search/params.h"
#include "search/pass_poll.h"
#include "search/random.h"
#include "search/result.h"
#include "search/state.h"
#include "model/wcnf.h"

namespace Lorvane {

// ---------------------------------------------------------------------------
// Search state and flips

namespace {

constexpr uint32_t kAbsent = kNotListed;

// How many occurrences ahead a flip asks for the clause record, so that the
// misses of one flip overlap instead of following each other.
constexpr uint64_t kPrefetchDistance = 12;

// Scores are signed but move by unsigned weights; doing the sum in unsigned
// arithmetic keeps it wrapping instead of undefined.
inline void addToScore(int64_t* score, uint64_t amount) {
    *score = static_cast<int64_t>(static_cast<uint64_t>(*score) + amount);
}

inline void subFromScore(int64_t* score, uint64_t amount) {
    *score = static_cast<int64_t>(static_cast<uint64_t>(*score) - amount);
}

}  // namespace

static void addDecreasingVar(uint64_t v, SearchState* state) {
    if (state->decreasingVarsPos[v] != kAbsent || state->scores[v] <= 0) return;
    state->decreasingVars[state->numDecreasingVars] = static_cast<uint32_t>(v);
    state->decreasingVarsPos[v] = static_cast<uint32_t>(state->numDecreasingVars);
    ++state->numDecreasingVars;
}

static void remDecreasingVar(uint64_t v, SearchState* state) {
    uint32_t pos = state->decreasingVarsPos[v];
    if (pos == kAbsent || state->scores[v] > 0) return;
    uint64_t count = --state->numDecreasingVars;
    state->decreasingVarsPos[v] = kAbsent;
    if (pos < count) {
        uint32_t last = state->decreasingVars[count];
        state->decreasingVars[pos] = last;
        state->decreasingVarsPos[last] = pos;
    }
}

// A score change with the list kept after it. Between changes u is listed
// exactly when its score is positive, so the score before the change tells
// whether u is listed: the positions, which lie elsewhere, are read only when
// u leaves the list. The list's operations are those of addDecreasingVar and
// remDecreasingVar after the same change.
static void raiseScore(uint64_t u, uint64_t amount, SearchState* state) {
    const int64_t before = state->scores[u];
    assert((state->decreasingVarsPos[u] != kAbsent) == (before > 0));
    addToScore(&state->scores[u], amount);
    if ((before <= 0) & (state->scores[u] > 0)) {  // one branch: a sign change is a coin toss
        state->decreasingVars[state->numDecreasingVars] = static_cast<uint32_t>(u);
        state->decreasingVarsPos[u] = static_cast<uint32_t>(state->numDecreasingVars);
        ++state->numDecreasingVars;
    }
}

static void lowerScore(uint64_t u, uint64_t amount, SearchState* state) {
    const int64_t before = state->scores[u];
    assert((state->decreasingVarsPos[u] != kAbsent) == (before > 0));
    subFromScore(&state->scores[u], amount);
    if ((before > 0) & (state->scores[u] <= 0)) remDecreasingVar(u, state);
}

static void addFalsifiedClause(uint64_t c, uint64_t* count, uint32_t* list, uint32_t* pos) {
    list[*count] = static_cast<uint32_t>(c);
    pos[c] = static_cast<uint32_t>(*count);
    ++*count;
}

static void remFalsifiedClause(uint64_t c, uint64_t* count, uint32_t* list, uint32_t* pos) {
    assert(pos[c] != kAbsent);
    uint32_t p = pos[c];
    uint64_t newCount = --*count;
    pos[c] = kAbsent;
    if (p < newCount) {
        uint32_t last = list[newCount];
        list[p] = last;
        pos[last] = p;
    }
}

// A falsified clause goes to the list of its kind: soft by its own weight, hard otherwise.
static void listFalsified(uint64_t ownWeight, uint64_t c, SearchState* state) {
    if (ownWeight != 0)
        addFalsifiedClause(c, &state->numFalsifiedSoft, state->falsifiedSoft, state->falsifiedSoftPos);
    else
        addFalsifiedClause(c, &state->numFalsifiedHard, state->falsifiedHard, state->falsifiedHardPos);
}

static void unlistFalsified(uint64_t ownWeight, uint64_t c, SearchState* state) {
    if (ownWeight != 0)
        remFalsifiedClause(c, &state->numFalsifiedSoft, state->falsifiedSoft, state->falsifiedSoftPos);
    else
        remFalsifiedClause(c, &state->numFalsifiedHard, state->falsifiedHard, state->falsifiedHardPos);
}

// Per clause its own weight and where its literals lie in the store.
static void recordClauseRanges(const WCNF* wcnf, SearchState* state, PassPoll* poll = nullptr) {
    state->literals = wcnf->literalStore;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        if (passStops(poll, c)) return;
        const Clause* clause = &wcnf->clauses[c];
        ClauseState* cs = &state->clauseStates[c];
        cs->ownWeight = clause->weight;
        cs->firstLiteral = clause->numLiterals ? static_cast<uint32_t>(clause->literals - wcnf->literalStore) : 0;
        cs->numLiterals = static_cast<uint32_t>(clause->numLiterals);
    }
}

// The values are read once per occurrence at random; packed one byte each
// into decreasingVars, which is rebuilt only at the end, they stay in the
// cache where the variable records would not. The clauses below
// countsCurrent already have the true-literal counts and XORs of the
// assignment (the hard clauses after the hard phase, whose flips kept them):
// only their weights' shares are added, without a walk over their literals
// unless they are falsified.
// poll: a stop request ends it early, the state unfinished (see
// search/pass_poll.h).
static void initAlgo(const WCNF* wcnf, SearchState* state, Cost* currentCost, uint64_t countsCurrent = 0,
                     PassPoll* poll = nullptr) {
    *currentCost = 0;
    state->numDecreasingVars = 0;
    state->numFalsifiedHard = 0;
    state->numFalsifiedSoft = 0;
    uint8_t* values = reinterpret_cast<uint8_t*>(state->decreasingVars);
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) {
        if (passStops(poll, v)) return;
        state->scores[v] = 0;
        state->decreasingVarsPos[v] = kAbsent;
        values[v] = wcnf->variables[v].value;
    }

    // The clause records of the state say where each clause's literals lie,
    // so the walk reads those records, which it writes anyway, and not the
    // instance's.
    const uint64_t n = wcnf->numClauses;
    const uint64_t current = countsCurrent < n ? countsCurrent : n;
    for (uint64_t c = 0; c < current; ++c) {
        if (passStops(poll, c)) return;
        ClauseState* cs = &state->clauseStates[c];
        state->falsifiedHardPos[c] = kAbsent;
        state->falsifiedSoftPos[c] = kAbsent;
        if (cs->numTrueLits == 1) {
            subFromScore(&state->scores[cs->critVar], cs->weight);
        } else if (cs->numTrueLits == 0) {
            const Literal* literals = &state->literals[cs->firstLiteral];
            for (uint32_t i = 0; i < cs->numLiterals; ++i) addToScore(&state->scores[literals[i].variable], cs->weight);
            *currentCost += cs->ownWeight;
            if (cs->numLiterals != 0) listFalsified(cs->ownWeight, c, state);
        }
    }
    for (uint64_t c = current; c < n; ++c) {
        if (passStops(poll, c)) return;
        ClauseState* cs = &state->clauseStates[c];
        if (c + 4 < n) __builtin_prefetch(&state->literals[state->clauseStates[c + 4].firstLiteral]);
        const Literal* literals = &state->literals[cs->firstLiteral];
        const uint32_t numLiterals = cs->numLiterals;
        state->falsifiedHardPos[c] = kAbsent;
        state->falsifiedSoftPos[c] = kAbsent;
        uint64_t w = cs->weight;
        uint32_t numTrue = 0;
        uint32_t trueVars = 0;
        // Without a branch: whether a literal is true is a coin toss to the
        // predictor.
        for (uint32_t i = 0; i < numLiterals; ++i) {
            const Literal literal = literals[i];
            const uint32_t isTrue = values[literal.variable] != literal.negated;
            trueVars ^= static_cast<uint32_t>(literal.variable) & (0u - isTrue);
            numTrue += isTrue;
        }
        cs->numTrueLits = numTrue;
        cs->critVar = trueVars;
        if (numTrue == 1) {
            subFromScore(&state->scores[trueVars], w);
        } else if (numTrue == 0) {
            for (uint32_t i = 0; i < numLiterals; ++i) addToScore(&state->scores[literals[i].variable], w);
            *currentCost += cs->ownWeight;
            // A clause without literals stays falsified but no flip can
            // satisfy it, so the lists that the selection draws from skip it.
            if (numLiterals != 0) listFalsified(cs->ownWeight, c, state);
        }
    }

    for (uint64_t v = 0; v < wcnf->numVariables; ++v) addDecreasingVar(v, state);
}

// Clause c lost its only true occurrence, one of the flipped variable v.
static void falsifyClause(uint64_t c, uint64_t v, const ClauseState* cs, SearchState* state,
                          Cost* currentCost) {
    const uint64_t w = cs->weight;
    const Literal* literals = state->literals + cs->firstLiteral;
    // v, a literal of this clause, also gets its break share back, with its
    // first occurrence here.
    uint64_t share = w;
    for (uint32_t i = 0; i < cs->numLiterals; ++i) {
        uint64_t u = literals[i].variable;
        uint64_t extra = u == v ? share : 0;
        share -= extra;
        raiseScore(u, w + extra, state);
    }
    *currentCost += cs->ownWeight;
    listFalsified(cs->ownWeight, c, state);
}

// Clause c gained its first true occurrence, one of the flipped variable v.
static void satisfyClause(uint64_t c, uint64_t v, const ClauseState* cs, SearchState* state,
                          Cost* currentCost) {
    const uint64_t w = cs->weight;
    const Literal* literals = state->literals + cs->firstLiteral;
    // v, a literal of this clause, also takes on its break share, with its
    // first occurrence here.
    uint64_t share = w;
    for (uint32_t i = 0; i < cs->numLiterals; ++i) {
        uint64_t u = literals[i].variable;
        uint64_t extra = u == v ? share : 0;
        share -= extra;
        lowerScore(u, w + extra, state);
    }
    *currentCost -= cs->ownWeight;
    unlistFalsified(cs->ownWeight, c, state);
}

// critVar holds the XOR of the variables of the occurrences counted true, so
// when one is left it names that occurrence's variable without a walk over
// the clause: a flip reads and writes one 32-byte record per occurrence, and
// the clause's literals only when it crosses between none and one true.
static void flipVariable(Variable* variable, const WCNF* wcnf, SearchState* state, Cost* currentCost) {
    const bool value = !variable->value;
    variable->value = value;
    const uint64_t v = variableIndex(wcnf, variable);
    const uint32_t v32 = static_cast<uint32_t>(v);
    const uint64_t numClauses = wcnf->numClauses;
    const uint32_t* occurrences = variable->literals;
    const uint64_t numOccurrences = variable->numLiterals;
    ClauseState* const clauseStates = state->clauseStates;
    for (uint64_t i = 0; i < numOccurrences && i < kPrefetchDistance; ++i)
        __builtin_prefetch(&clauseStates[occurrenceClause(occurrences[i])], 1);
    for (uint64_t i = 0; i < numOccurrences; ++i) {
        if (i + kPrefetchDistance < numOccurrences)
            __builtin_prefetch(&clauseStates[occurrenceClause(occurrences[i + kPrefetchDistance])], 1);
        const uint32_t occurrence = occurrences[i];
        const uint64_t c = occurrenceClause(occurrence);
        if (c >= numClauses) continue;  // outside the current view
        ClauseState* cs = &clauseStates[c];
        const uint32_t t = cs->numTrueLits;
        const uint32_t before = cs->critVar;
        cs->critVar = before ^ v32;
        if ((occurrence & 1) == static_cast<uint32_t>(value)) {  // true before the flip, false now
            cs->numTrueLits = t - 1;
            if (t == 2) {  // one true occurrence left: its variable becomes critical
                lowerScore(before ^ v32, cs->weight, state);
            } else if (t == 1) {
                falsifyClause(c, v, cs, state, currentCost);
            }
        } else {
            cs->numTrueLits = t + 1;
            if (t == 0) {
                satisfyClause(c, v, cs, state, currentCost);
            } else if (t == 1) {  // the old critical variable stops being critical
                raiseScore(before, cs->weight, state);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Variable selection and clause weighting

namespace {

// Draws are never negative; widening first keeps the modulo unsigned.
inline uint64_t randBelow(RandomState* random, uint64_t bound) {
    return static_cast<uint64_t>(lorv_randFrom(random)) % bound;
}

}  // namespace

// Best-from-multiple: the best-scoring of bmsSize draws from the decreasing
// variables; of equal scores the earliest draw wins. The draws are made a
// batch at a time and their scores asked for before the first comparison, so
// that on a large instance the score misses overlap.
static Variable* pickDecreasingVar(const WCNF* wcnf, const Params* params, const SearchState* state) {
    constexpr uint64_t kBatch = 32;
    // The list holds at most numVariables < 2^32 entries.
    Modulus count = modulusOf(static_cast<uint32_t>(state->numDecreasingVars));
    const uint64_t draws = params->bmsSize <= 1 ? 1 : params->bmsSize;
    uint32_t best = 0;
    int64_t bestScore = 0;
    uint32_t drawn[kBatch];
    for (uint64_t done = 0; done < draws;) {
        uint64_t batch = draws - done < kBatch ? draws - done : kBatch;
        for (uint64_t k = 0; k < batch; ++k) {
            drawn[k] = state->decreasingVars[remainderOf(static_cast<uint32_t>(lorv_randFrom(state->random)), count)];
            __builtin_prefetch(&state->scores[drawn[k]]);
        }
        uint64_t k = 0;
        if (done == 0) {
            best = drawn[0];
            bestScore = state->scores[best];
            k = 1;
        }
        for (; k < batch; ++k) {
            int64_t score = state->scores[drawn[k]];
            if (score > bestScore) {
                best = drawn[k];
                bestScore = score;
            }
        }
        done += batch;
    }
    return &wcnf->variables[best];
}

// Raises the dynamic weight of every listed falsified clause by inc, and the
// score of each of its occurrences with it.
static void raiseWeights(SearchState* state, const uint32_t* list, uint64_t count, uint64_t inc,
                         const uint64_t* limits) {
    constexpr uint64_t kAhead = 8;  // listed clauses lie anywhere: ask for their records early
    for (uint64_t k = 0; k < count; ++k) {
        // A long list (600k falsified clauses of maxcut-w-3m: 40 ms) asks
        // for a stop too; one met leaves it half done, and the run ends.
        if (passStops(state->pass, k)) return;
        if (k + kAhead < count) {
            __builtin_prefetch(&state->clauseStates[list[k + kAhead]], 1);
            if (limits) __builtin_prefetch(&limits[list[k + kAhead]]);
        }
        uint64_t c = list[k];
        ClauseState* cs = &state->clauseStates[c];
        if (limits && cs->weight >= limits[c]) continue;
        cs->weight += inc;
        const Literal* literals = state->literals + cs->firstLiteral;
        for (uint32_t i = 0; i < cs->numLiterals; ++i) {
            raiseScore(literals[i].variable, inc, state);
        }
    }
}

// Lowers by dec the dynamic weight of every satisfied clause of the kind
// (hard or soft) whose weight is above dec; only a critical variable's score
// carries such a weight.
// A stop request met on the way (state->pass) leaves it half done: the run
// then ends.
static void smoothWeights(const WCNF* wcnf, SearchState* state, bool hard, uint64_t dec) {
    const uint32_t* falsifiedPos = hard ? state->falsifiedHardPos : state->falsifiedSoftPos;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        if (passStops(state->pass, c)) return;
        ClauseState* cs = &state->clauseStates[c];
        if ((cs->ownWeight == 0) != hard || falsifiedPos[c] != kAbsent || cs->weight <= dec) continue;
        cs->weight -= dec;
        if (cs->numTrueLits == 1) {
            raiseScore(cs->critVar, dec, state);
        }
    }
}

// The highest-scoring variable of a random falsified clause, hard ones first;
// of equal scores the earlier literal wins.
static Variable* pickFromFalsifiedClause(const WCNF* wcnf, const SearchState* state) {
    bool fromHard = state->numFalsifiedHard > 0;
    uint64_t count = fromHard ? state->numFalsifiedHard : state->numFalsifiedSoft;
    const uint32_t* list = fromHard ? state->falsifiedHard : state->falsifiedSoft;
    const ClauseState* cs = &state->clauseStates[list[randBelow(state->random, count)]];
    assert(cs->numLiterals > 0);
    const Literal* literals = state->literals + cs->firstLiteral;
    uint64_t best = literals[0].variable;
    for (uint32_t i = 1; i < cs->numLiterals; ++i) {
        uint64_t u = literals[i].variable;
        if (state->scores[u] > state->scores[best]) best = u;
    }
    return &wcnf->variables[best];
}

static Variable* selectVariable(const WCNF* wcnf, const Params* params, Cost bestCost, Cost currentCost,
                                bool hardFalsified, SearchState* state) {
    assert(state->numFalsifiedHard + state->numFalsifiedSoft > 0);
    if (state->numDecreasingVars > 0) return pickDecreasingVar(wcnf, params, state);

    // Stuck: no single flip lowers the weighted falsified total. The hard draw
    // is made every time so that the draw sequence does not depend on it.
    if (randBelow(state->random, 1000000) >= params->hardSmoothProb || hardFalsified)
        raiseWeights(state, state->falsifiedHard, state->numFalsifiedHard, params->hardWeightInc, nullptr);
    else
        smoothWeights(wcnf, state, true, params->hardWeightInc);

    if (currentCost >= bestCost) {
        if (randBelow(state->random, 1000000) < params->softSmoothProb)
            smoothWeights(wcnf, state, false, params->softWeightInc);
        else if (!hardFalsified)
            raiseWeights(state, state->falsifiedSoft, state->numFalsifiedSoft, params->softWeightInc,
                         state->softWeightLimits);
    }

    return pickFromFalsifiedClause(wcnf, state);
}

}  // namespace Lorvane
