#include "decimation.h"

#include <cassert>
#include <cstdlib>

#include "common.h"
#include "random.h"

namespace {

// The unit list a clause belongs to, chosen by its weight.
struct UnitList {
    uint64_t* length;
    Literal** entries;
    uint64_t* positions;
};

}  // namespace

constexpr uint64_t kAbsent = UINT64_MAX;

static UnitList unitListOf(const Clause* clause, DecimationState* state) {
    if (clause->weight == 0) return {&state->numHardUnitClauses, state->hardUnitClauses, state->hardUnitClausesPos};
    return {&state->numSoftUnitClauses, state->softUnitClauses, state->softUnitClausesPos};
}

static DecimationState cutScratch(uint8_t* scratch, const DecimationMemoryRequirements* req) {
    DecimationState state{};
    uint8_t* next = scratch;
    state.unassignedVars = reinterpret_cast<Variable**>(next);
    next += req->unassignedVars;
    state.unassignedVarsPos = reinterpret_cast<uint64_t*>(next);
    next += req->unassignedVarsPos;
    state.hardUnitClauses = reinterpret_cast<Literal**>(next);
    next += req->hardUnitClauses;
    state.hardUnitClausesPos = reinterpret_cast<uint64_t*>(next);
    next += req->hardUnitClausesPos;
    state.softUnitClauses = reinterpret_cast<Literal**>(next);
    next += req->softUnitClauses;
    state.softUnitClausesPos = reinterpret_cast<uint64_t*>(next);
    next += req->softUnitClausesPos;
    state.decisionSteps = reinterpret_cast<uint64_t*>(next);
    next += req->decisionSteps;
    state.clauseDone = next;
    next += req->clauseDone;
    state.numRemainingLits = reinterpret_cast<uint64_t*>(next);
    return state;
}

static void addUnitClause(Literal* literal, const WCNF* wcnf, DecimationState* state) {
    UnitList list = unitListOf(literal->clause, state);
    uint64_t j = clauseIndex(wcnf, literal->clause);
    assert(list.positions[j] == kAbsent);
    list.entries[*list.length] = literal;
    list.positions[j] = *list.length;
    ++*list.length;
}

// Removal moves the last entry into the gap, so it takes constant time.
static void remUnitClause(Clause* clause, const WCNF* wcnf, DecimationState* state) {
    UnitList list = unitListOf(clause, state);
    uint64_t j = clauseIndex(wcnf, clause);
    uint64_t p = list.positions[j];
    assert(p != kAbsent && p < *list.length);
    list.positions[j] = kAbsent;
    uint64_t last = --*list.length;
    if (p < last) {
        Literal* moved = list.entries[last];
        list.entries[p] = moved;
        list.positions[clauseIndex(wcnf, moved->clause)] = p;
    }
}

static void removeUnassignedVar(Variable* variable, const WCNF* wcnf, DecimationState* state) {
    uint64_t i = variableIndex(wcnf, variable);
    uint64_t p = state->unassignedVarsPos[i];
    assert(p != kAbsent && p < state->numUnassignedVars);
    state->unassignedVarsPos[i] = kAbsent;
    uint64_t last = --state->numUnassignedVars;
    if (p < last) {
        Variable* moved = state->unassignedVars[last];
        state->unassignedVars[p] = moved;
        state->unassignedVarsPos[variableIndex(wcnf, moved)] = p;
    }
}

static void initVariables(const WCNF* wcnf, DecimationState* state, bool keepSteps) {
    state->numUnassignedVars = wcnf->numVariables;
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) {
        state->unassignedVars[i] = &wcnf->variables[i];
        state->unassignedVarsPos[i] = i;
        if (!keepSteps) state->decisionSteps[i] = kAbsent;
    }
}

static void initClauses(const WCNF* wcnf, DecimationState* state) {
    state->numHardUnitClauses = 0;
    state->numSoftUnitClauses = 0;
    for (uint64_t j = 0; j < wcnf->numClauses; ++j) {
        Clause* clause = &wcnf->clauses[j];
        state->hardUnitClausesPos[j] = kAbsent;
        state->softUnitClausesPos[j] = kAbsent;
        state->clauseDone[j] = 0;
        state->numRemainingLits[j] = clause->numLiterals;
        if (clause->numLiterals == 1) addUnitClause(&clause->literals[0], wcnf, state);
    }
}

// Best from multiple draws: a later draw wins only with a strictly greater
// step of the previous run, so the variable decided latest there is preferred.
// With keysEqual (a run without the previous steps, where every undecided
// key is -1) the first draw always wins: the other draws are still made, to
// keep the random sequence, but their keys are not read, which on a large
// instance saves a cache miss per draw.
static void makeRemainingDraws(uint64_t draws) {
    for (uint64_t d = 1; d < draws; ++d) lorv_rand();
}

// A list holds at most numClauses or numVariables entries, both below 2^32
// (the search takes no larger instance), so the draws use the remainder by
// multiplication; it equals the plain remainder.
static Literal* pickUnitLiteral(Literal** entries, uint64_t length, uint64_t draws, const uint64_t* steps,
                                bool keysEqual) {
    Modulus modulus = modulusOf(static_cast<uint32_t>(length));
    Literal* best = entries[remainderOf(static_cast<uint32_t>(lorv_rand()), modulus)];
    if (keysEqual) {
        makeRemainingDraws(draws);
        return best;
    }
    for (uint64_t d = 1; d < draws; ++d) {
        Literal* drawn = entries[remainderOf(static_cast<uint32_t>(lorv_rand()), modulus)];
        if (steps[drawn->variable] > steps[best->variable]) best = drawn;
    }
    return best;
}

static Variable* pickFreeVariable(const WCNF* wcnf, const DecimationState* state, uint64_t draws, bool keysEqual) {
    Modulus modulus = modulusOf(static_cast<uint32_t>(state->numUnassignedVars));
    Variable* best = state->unassignedVars[remainderOf(static_cast<uint32_t>(lorv_rand()), modulus)];
    if (keysEqual) {
        makeRemainingDraws(draws);
        return best;
    }
    for (uint64_t d = 1; d < draws; ++d) {
        Variable* drawn = state->unassignedVars[remainderOf(static_cast<uint32_t>(lorv_rand()), modulus)];
        if (state->decisionSteps[variableIndex(wcnf, drawn)] > state->decisionSteps[variableIndex(wcnf, best)])
            best = drawn;
    }
    return best;
}

// Hard units first, then soft units; only without pending units is a free
// variable taken, and it keeps the value it has.
static Variable* chooseDecision(WCNF* wcnf, const DecimationState* state, uint64_t draws, bool keysEqual) {
    Literal* unit = nullptr;
    if (state->numHardUnitClauses != 0)
        unit = pickUnitLiteral(state->hardUnitClauses, state->numHardUnitClauses, draws, state->decisionSteps,
                               keysEqual);
    else if (state->numSoftUnitClauses != 0)
        unit = pickUnitLiteral(state->softUnitClauses, state->numSoftUnitClauses, draws, state->decisionSteps,
                               keysEqual);
    if (!unit) return pickFreeVariable(wcnf, state, draws, keysEqual);
    Variable* variable = &wcnf->variables[unit->variable];
    variable->value = !unit->negated;
    return variable;
}

// A clause down to one literal that is not false either waits as a unit on
// that literal, or, when that literal's variable is already decided, needs no
// more attention.
static void enterOpenLiteral(Clause* clause, const WCNF* wcnf, DecimationState* state) {
    for (uint64_t k = 0; k < clause->numLiterals; ++k) {
        Literal* literal = &clause->literals[k];
        if (state->unassignedVarsPos[literal->variable] != kAbsent) {
            addUnitClause(literal, wcnf, state);
            return;
        }
    }
    state->clauseDone[clauseIndex(wcnf, clause)] = 1;
}

// Each occurrence costs a read of its literal and then of its clause's two
// entries, all at random places of large arrays; reading them a few
// occurrences ahead lets those misses overlap instead of following each other.
constexpr uint64_t kAhead = 8;

// (Inlined: a routine of nothing but prefetches would be dropped as one
// without effect.)
static inline __attribute__((always_inline)) void prefetchAhead(const Variable* variable, uint64_t k, const WCNF* wcnf,
                                                                const DecimationState* state) {
    if (k + 2 * kAhead < variable->numLiterals) __builtin_prefetch(variable->literals[k + 2 * kAhead]);
    if (k + kAhead < variable->numLiterals) {
        uint64_t j = clauseIndex(wcnf, variable->literals[k + kAhead]->clause);
        __builtin_prefetch(&state->clauseDone[j]);
        __builtin_prefetch(&state->numRemainingLits[j]);
    }
}

static void propagateDecision(const Variable* variable, const WCNF* wcnf, DecimationState* state) {
    for (uint64_t k = 0; k < 2 * kAhead && k < variable->numLiterals; ++k) __builtin_prefetch(variable->literals[k]);
    for (uint64_t k = 0; k < variable->numLiterals; ++k) {
        prefetchAhead(variable, k, wcnf, state);
        Literal* literal = variable->literals[k];
        uint64_t j = clauseIndex(wcnf, literal->clause);
        if (j >= wcnf->numClauses || state->clauseDone[j]) continue;
        if (literal->negated != variable->value) {
            state->clauseDone[j] = 1;
            if (state->numRemainingLits[j] == 1) remUnitClause(literal->clause, wcnf, state);
            continue;
        }
        uint64_t remaining = --state->numRemainingLits[j];
        if (remaining == 1) {
            enterOpenLiteral(literal->clause, wcnf, state);
        } else if (remaining == 0) {
            state->clauseDone[j] = 1;
            remUnitClause(literal->clause, wcnf, state);
        }
    }
}

// The same walk over the compact entries: the clause index and the sign come
// with the entry, so only the clause's two entries are read at random, and
// asking for them further ahead keeps more of those misses in flight.
constexpr uint64_t kCompactAhead = 16;

static void propagateCompact(const Variable* variable, const DecimationOccurrences* occurrences, const WCNF* wcnf,
                             DecimationState* state) {
    uint64_t v = variableIndex(wcnf, variable);
    const uint32_t* entries = occurrences->entries + occurrences->starts[v];
    const uint64_t n = occurrences->starts[v + 1] - occurrences->starts[v];
    const bool value = variable->value;
    for (uint64_t k = 0; k < kCompactAhead && k < n; ++k) {
        __builtin_prefetch(&state->clauseDone[entries[k] >> 1]);
        __builtin_prefetch(&state->numRemainingLits[entries[k] >> 1]);
    }
    for (uint64_t k = 0; k < n; ++k) {
        if (k + kCompactAhead < n) {
            uint64_t ahead = entries[k + kCompactAhead] >> 1;
            __builtin_prefetch(&state->clauseDone[ahead]);
            __builtin_prefetch(&state->numRemainingLits[ahead]);
        }
        const uint32_t entry = entries[k];
        const uint64_t j = entry >> 1;
        if (j >= wcnf->numClauses || state->clauseDone[j]) continue;
        Clause* clause = &wcnf->clauses[j];
        if (((entry & 1) != 0) != value) {
            state->clauseDone[j] = 1;
            if (state->numRemainingLits[j] == 1) remUnitClause(clause, wcnf, state);
            continue;
        }
        uint64_t remaining = --state->numRemainingLits[j];
        if (remaining == 1) {
            enterOpenLiteral(clause, wcnf, state);
        } else if (remaining == 0) {
            state->clauseDone[j] = 1;
            remUnitClause(clause, wcnf, state);
        }
    }
}

uint64_t lorv_decimation_calcMemoryRequirements(const WCNF* wcnf, DecimationMemoryRequirements* req) {
    uint64_t v = wcnf->numVariables;
    uint64_t c = wcnf->numClauses;
    req->unassignedVars = v * 8;
    req->unassignedVarsPos = v * 8;
    req->hardUnitClauses = c * 8;
    req->hardUnitClausesPos = c * 8;
    req->softUnitClauses = c * 8;
    req->softUnitClausesPos = c * 8;
    req->decisionSteps = v * 8;
    req->clauseDone = roundUpTo8(c);
    req->numRemainingLits = c * 8;
    return req->unassignedVars + req->unassignedVarsPos + req->hardUnitClauses + req->hardUnitClausesPos +
           req->softUnitClauses + req->softUnitClausesPos + req->decisionSteps + req->clauseDone +
           req->numRemainingLits;
}

void lorv_decimation(WCNF* wcnf, uint8_t* scratch, const DecimationMemoryRequirements* req, uint64_t bmsSize,
                     bool keepSteps, const DecimationOccurrences* occurrences) {
    DecimationState state = cutScratch(scratch, req);
    initVariables(wcnf, &state, keepSteps);
    initClauses(wcnf, &state);
    uint64_t draws = bmsSize ? bmsSize : 1;
    for (uint64_t step = 0; step < wcnf->numVariables; ++step) {
        Variable* variable = chooseDecision(wcnf, &state, draws, !keepSteps);
        removeUnassignedVar(variable, wcnf, &state);
        state.decisionSteps[variableIndex(wcnf, variable)] = step;
        if (occurrences)
            propagateCompact(variable, occurrences, wcnf, &state);
        else
            propagateDecision(variable, wcnf, &state);
    }
    assert(state.numUnassignedVars == 0);
}
