// The local search engine: parameters, search state and flips, variable
// selection with clause weighting, and the solve driver.

#include "Lorvane.h"

#include <cassert>
#include <cstdint>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "io/parallel.h"
#include "model/memory.h"
#include "random.h"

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
    Cost weightSum = 0;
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
        // The sum is exact, so the average is at least 1.
        Cost averageWeight = weightSum / numSoft;
        uint64_t factor = static_cast<uint64_t>(1000 / averageWeight);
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

// After the clauses have been reordered: origins[c] is the index that the
// clause now at c had before, and the occurrence entries, which still name
// those old indices, get the new ones; their order stays. newIndex:
// numClauses entries of scratch. origins is overwritten (with a bit per old
// index: whether that clause moved).
static void renumberOccurrences(WCNF* wcnf, uint32_t* origins, uint32_t* newIndex) {
    const uint64_t numClauses = wcnf->numClauses;
    bool moved = false;
    for (uint64_t c = 0; c < numClauses; ++c) {
        newIndex[origins[c]] = static_cast<uint32_t>(c);
        moved |= origins[c] != c;
    }
    if (!moved) return;
    // The reorder swaps few clauses of most instances (a file that lists its
    // hard clauses first keeps them where they are), so most entries keep
    // their index. A bit per clause, which stays in the cache, tells which
    // ones moved; only those read newIndex, which lies anywhere.
    // Some clause moved, so there are two or more: the bits fit in origins.
    uint64_t* movedBits = reinterpret_cast<uint64_t*>(origins);
    for (uint64_t w = 0; w < (numClauses + 63) / 64; ++w) {
        uint64_t bits = 0;
        for (uint64_t b = 0; b < 64 && w * 64 + b < numClauses; ++b)
            bits |= static_cast<uint64_t>(newIndex[w * 64 + b] != w * 64 + b) << b;
        movedBits[w] = bits;
    }
    auto hasMoved = [movedBits](uint64_t clause) { return (movedBits[clause >> 6] >> (clause & 63)) & 1; };
    // An entry of a moved clause reads newIndex at random: asked for some
    // entries ahead, those misses overlap.
    constexpr uint64_t kAhead = 16;
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) {
        uint32_t* entries = wcnf->variables[v].literals;
        const uint64_t n = wcnf->variables[v].numLiterals;
        for (uint64_t k = 0; k < n; ++k) {
            if (k + kAhead < n) {
                uint64_t ahead = occurrenceClause(entries[k + kAhead]);
                if (hasMoved(ahead)) __builtin_prefetch(&newIndex[ahead]);
            }
            uint32_t entry = entries[k];
            uint64_t clause = occurrenceClause(entry);
            if (hasMoved(clause)) entries[k] = occurrenceEntry(newIndex[clause], occurrenceNegated(entry));
        }
    }
}

// Per clause its own weight and where its literals lie in the store.
static void recordClauseRanges(const WCNF* wcnf, SearchState* state) {
    state->literals = wcnf->literalStore;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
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
static void initAlgo(const WCNF* wcnf, SearchState* state, Cost* currentCost, uint64_t countsCurrent = 0) {
    *currentCost = 0;
    state->numDecreasingVars = 0;
    state->numFalsifiedHard = 0;
    state->numFalsifiedSoft = 0;
    uint8_t* values = reinterpret_cast<uint8_t*>(state->decreasingVars);
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) {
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
static void smoothWeights(const WCNF* wcnf, SearchState* state, bool hard, uint64_t dec) {
    const uint32_t* falsifiedPos = hard ? state->falsifiedHardPos : state->falsifiedSoftPos;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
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

// ---------------------------------------------------------------------------
// Working memory plan

bool lorv_fitsCompactIndices(const WCNF* wcnf) {
    if (wcnf->numClauses >= (uint64_t{1} << 31) || wcnf->numVariables > kMaxVariables) return false;
    uint64_t numLiterals = 0;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        const Clause* clause = &wcnf->clauses[c];
        numLiterals += clause->numLiterals;
        if (clause->numLiterals == 0) continue;
        // The store may hold more than the clauses use (what simplification dropped).
        uintptr_t at = reinterpret_cast<uintptr_t>(clause->literals);
        uintptr_t store = reinterpret_cast<uintptr_t>(wcnf->literalStore);
        if (!wcnf->literalStore || at < store) return false;
        if ((at - store) / sizeof(Literal) + clause->numLiterals >= UINT32_MAX) return false;
    }
    return numLiterals < UINT32_MAX;
}

uint64_t lorv_calcMemoryRequirements(const WCNF* wcnf, uint64_t* varCounts, MemoryRequirements* req) {
    uint64_t c = wcnf->numClauses;
    uint64_t v = wcnf->numVariables;
    req->clauseStates = c * sizeof(ClauseState);
    req->scores = v * 8;
    req->decreasingVars = roundUpTo8(v * 4);
    req->decreasingVarsPos = roundUpTo8(v * 4);
    req->falsifiedHard = roundUpTo8(c * 4);
    req->falsifiedHardPos = roundUpTo8(c * 4);
    req->falsifiedSoft = roundUpTo8(c * 4);
    req->falsifiedSoftPos = roundUpTo8(c * 4);
    req->softWeightLimits = c * 8;
    req->decimationBuffer = roundUpTo8(lorv_decimation_calcMemoryRequirements(wcnf, &req->decimation));
    req->twoSatBuffer = roundUpTo8(lorv_2sat_calcMemoryRequirements(wcnf, varCounts, &req->twoSat));
    req->storeLog = v * 8;
    return req->clauseStates + req->scores + req->decreasingVars + req->decreasingVarsPos + req->falsifiedHard +
           req->falsifiedHardPos + req->falsifiedSoft + req->falsifiedSoftPos + req->softWeightLimits +
           req->decimationBuffer + req->twoSatBuffer + req->storeLog;
}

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

// The arrays lie one after the other in the order of MemoryRequirements;
// every size is a multiple of 8, so every array is 8-byte aligned.
void cutWorkingBlock(uint8_t* block, const MemoryRequirements* req, SearchState* state) {
    uint8_t* at = block;
    auto take = [&at](uint64_t bytes) {
        uint8_t* start = at;
        at += bytes;
        return start;
    };
    state->clauseStates = reinterpret_cast<ClauseState*>(take(req->clauseStates));
    state->scores = reinterpret_cast<int64_t*>(take(req->scores));
    state->decreasingVars = reinterpret_cast<uint32_t*>(take(req->decreasingVars));
    state->decreasingVarsPos = reinterpret_cast<uint32_t*>(take(req->decreasingVarsPos));
    state->falsifiedHard = reinterpret_cast<uint32_t*>(take(req->falsifiedHard));
    state->falsifiedHardPos = reinterpret_cast<uint32_t*>(take(req->falsifiedHardPos));
    state->falsifiedSoft = reinterpret_cast<uint32_t*>(take(req->falsifiedSoft));
    state->falsifiedSoftPos = reinterpret_cast<uint32_t*>(take(req->falsifiedSoftPos));
    state->softWeightLimits = reinterpret_cast<uint64_t*>(take(req->softWeightLimits));
    state->decimationBuffer = take(req->decimationBuffer);
    state->twoSatBuffer = take(req->twoSatBuffer);
    take(req->storeLog);
    state->numDecreasingVars = 0;
    state->numFalsifiedHard = 0;
    state->numFalsifiedSoft = 0;
}

// The store log lies behind the two builders' regions.
uint64_t storeLogOffset(const MemoryRequirements* req) {
    return req->clauseStates + req->scores + req->decreasingVars + req->decreasingVarsPos + req->falsifiedHard +
           req->falsifiedHardPos + req->falsifiedSoft + req->falsifiedSoftPos + req->softWeightLimits +
           req->decimationBuffer + req->twoSatBuffer;
}

bool lorv_isWCNFClauseHard(const Clause* clause) { return clause->weight == 0; }

// Swaps two clause records whole, and their origins when they are kept.
void swapClauses(WCNF* wcnf, uint64_t i, uint64_t j, uint32_t* origins) {
    Clause* clauses = wcnf->clauses;
    Clause held = clauses[i];
    clauses[i] = clauses[j];
    clauses[j] = held;
    if (origins) {
        uint32_t origin = origins[i];
        origins[i] = origins[j];
        origins[j] = origin;
    }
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
    if (context->onStore) context->onStore(context->onStoreData, result);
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
                // A model satisfies every hard clause: the phase is over.
                if (callCompanion(wcnf, run, false) == companionModel) initAlgo(wcnf, state, &currentCost);
                if (run->stop) break;
            }
            if (flipEndsRun(run)) break;
        }
    }
    wcnf->numClauses = numClauses;
    return countsCurrent && !run->stop;
}

}  // namespace

bool replaceIfCheaper(Result* result, const uint8_t* assignment, Cost cost, uint64_t numVariables) {
    if (result->status == 3 || (hasAssignment(result) && cost >= result->cost)) return false;
    std::memcpy(result->assignment, assignment, numVariables);
    result->cost = cost;
    result->status = cost == 0 ? 0 : 1;
    return true;
}

sigset_t lorv_reportSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGALRM);
    return set;
}

uint64_t moveClausesFirst(WCNF* wcnf, bool (*predicate)(const Clause*), uint32_t* origins) {
    uint64_t n = wcnf->numClauses;
    uint64_t j = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (predicate(&wcnf->clauses[i])) continue;
        j = (i > j ? i : j) + 1;
        while (j < n && !predicate(&wcnf->clauses[j])) ++j;
        if (j == n) return i;
        swapClauses(wcnf, i, j, origins);
    }
    return n;
}

bool isHard2Clause(const Clause* clause) { return clause->weight == 0 && clause->numLiterals <= 2; }

bool lorv_startsWithTwoSat(const WCNF* wcnf, const MemoryRequirements* req) {
    return wcnf->numHardClauses != 0 && req->twoSat.numHard2Clauses * 10 / wcnf->numHardClauses > 4;
}

// Hard clauses first, the hard 2-clauses first among them, and the
// occurrence entries renumbered after it; scratch: two 32-bit entries per
// clause. An instance already in that order is left unwritten.
void lorv_orderClauses(WCNF* wcnf, uint32_t* scratch) {
    uint32_t* origins = scratch;
    uint32_t* newIndex = origins + wcnf->numClauses;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) origins[c] = static_cast<uint32_t>(c);
    uint64_t numClauses = wcnf->numClauses;
    wcnf->numClauses = moveClausesFirst(wcnf, lorv_isWCNFClauseHard, origins);
    moveClausesFirst(wcnf, isHard2Clause, origins);
    wcnf->numClauses = numClauses;
    renumberOccurrences(wcnf, origins, newIndex);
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
