// The decimation start of the hard phase: unit propagation over the hard
// and soft unit clauses with best-from-multiple decisions keyed on the
// previous run's steps. Uses the instance records, the generator and the
// passes' stop polls.

#include "search/decimation.h"

#include <bit>
#include <cassert>
#include <cstdlib>

#include "model/memory.h"
#include "search/random.h"

namespace Lorvane {

namespace {

// The unit list a clause belongs to, chosen by its weight. An entry names the
// clause's only literal that is not false: the clause's index in the high 32
// bits, the literal itself (its record's word) in the low 32, so that a
// draw from the list reads neither the clause nor its literals.
struct UnitList {
    uint64_t* length;
    uint64_t* entries;
    uint32_t* positions;
};

inline uint64_t unitEntry(uint64_t clause, Literal literal) {
    return clause << 32 | std::bit_cast<uint32_t>(literal);
}
inline uint64_t unitClause(uint64_t entry) { return entry >> 32; }
inline Literal unitLiteral(uint64_t entry) { return std::bit_cast<Literal>(static_cast<uint32_t>(entry)); }

}  // namespace

// A position or step of an entry that is in no list, or a variable not yet
// decided. Lists and steps stay below 2^32 - 1: the search takes no larger
// instance.
constexpr uint32_t kAbsent = UINT32_MAX;

static UnitList unitListOf(const Clause* clause, DecimationState* state) {
    if (clause->weight == 0) return {&state->numHardUnitClauses, state->hardUnitClauses, state->hardUnitClausesPos};
    return {&state->numSoftUnitClauses, state->softUnitClauses, state->softUnitClausesPos};
}

static DecimationState cutScratch(uint8_t* scratch, const DecimationMemoryRequirements* req) {
    DecimationState state{};
    uint8_t* next = scratch;
    state.unassignedVars = reinterpret_cast<uint32_t*>(next);
    next += req->unassignedVars;
    state.unassignedVarsPos = reinterpret_cast<uint32_t*>(next);
    next += req->unassignedVarsPos;
    state.hardUnitClauses = reinterpret_cast<uint64_t*>(next);
    next += req->hardUnitClauses;
    state.hardUnitClausesPos = reinterpret_cast<uint32_t*>(next);
    next += req->hardUnitClausesPos;
    state.softUnitClauses = reinterpret_cast<uint64_t*>(next);
    next += req->softUnitClauses;
    state.softUnitClausesPos = reinterpret_cast<uint32_t*>(next);
    next += req->softUnitClausesPos;
    state.decisionSteps = reinterpret_cast<uint32_t*>(next);
    next += req->decisionSteps;
    state.numRemainingLits = reinterpret_cast<uint32_t*>(next);
    return state;
}

// Clause j waits as a unit on its literal k.
static void addUnitClause(uint64_t j, uint64_t k, const WCNF* wcnf, DecimationState* state) {
    UnitList list = unitListOf(&wcnf->clauses[j], state);
    assert(list.positions[j] == kAbsent);
    list.entries[*list.length] = unitEntry(j, wcnf->clauses[j].literals[k]);
    list.positions[j] = static_cast<uint32_t>(*list.length);
    ++*list.length;
}

// Removal moves the last entry into the gap, so it takes constant time.
static void remUnitClause(uint64_t j, const WCNF* wcnf, DecimationState* state) {
    UnitList list = unitListOf(&wcnf->clauses[j], state);
    uint64_t p = list.positions[j];
    assert(p != kAbsent && p < *list.length);
    list.positions[j] = kAbsent;
    uint64_t last = --*list.length;
    if (p < last) {
        uint64_t moved = list.entries[last];
        list.entries[p] = moved;
        list.positions[unitClause(moved)] = static_cast<uint32_t>(p);
    }
}

static void removeUnassignedVar(uint64_t i, DecimationState* state) {
    uint64_t p = state->unassignedVarsPos[i];
    assert(p != kAbsent && p < state->numUnassignedVars);
    state->unassignedVarsPos[i] = kAbsent;
    uint64_t last = --state->numUnassignedVars;
    if (p < last) {
        uint32_t moved = state->unassignedVars[last];
        state->unassignedVars[p] = moved;
        state->unassignedVarsPos[moved] = static_cast<uint32_t>(p);
    }
}

static void initVariables(const WCNF* wcnf, DecimationState* state, bool keepSteps) {
    state->numUnassignedVars = wcnf->numVariables;
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) {
        state->unassignedVars[i] = static_cast<uint32_t>(i);
        state->unassignedVarsPos[i] = static_cast<uint32_t>(i);
        if (!keepSteps) state->decisionSteps[i] = kAbsent;
    }
}

// False when a stop request came first.
static bool initClauses(const WCNF* wcnf, DecimationState* state, PassPoll* poll) {
    state->numHardUnitClauses = 0;
    state->numSoftUnitClauses = 0;
    for (uint64_t j = 0; j < wcnf->numClauses; ++j) {
        if (passStops(poll, j)) return false;
        Clause* clause = &wcnf->clauses[j];
        state->hardUnitClausesPos[j] = kAbsent;
        state->softUnitClausesPos[j] = kAbsent;
        state->numRemainingLits[j] = static_cast<uint32_t>(clause->numLiterals);
        if (clause->numLiterals == 1) addUnitClause(j, 0, wcnf, state);
    }
    return true;
}

// Best from multiple draws: a later draw wins only with a strictly greater
// step of the previous run, so the variable decided latest there is preferred.
// With keysEqual (a run without the previous steps, where every undecided
// key is -1) the first draw always wins: only it is made, and the caller
// moves the generator on past the others (see lorv_decimation).

// A list holds at most numClauses or numVariables entries, both below 2^32
// (the search takes no larger instance), so the draws use the remainder by
// multiplication; it equals the plain remainder.
static Literal pickUnitLiteral(const uint64_t* entries, uint64_t length, uint64_t draws, const uint32_t* steps,
                               bool keysEqual, RandomState* random) {
    Modulus modulus = modulusOf(static_cast<uint32_t>(length));
    Literal best = unitLiteral(entries[remainderOf(static_cast<uint32_t>(lorv_randFrom(random)), modulus)]);
    if (keysEqual) return best;
    for (uint64_t d = 1; d < draws; ++d) {
        Literal drawn = unitLiteral(entries[remainderOf(static_cast<uint32_t>(lorv_randFrom(random)), modulus)]);
        if (steps[drawn.variable] > steps[best.variable]) best = drawn;
    }
    return best;
}

static uint64_t pickFreeVariable(const DecimationState* state, uint64_t draws, bool keysEqual, RandomState* random) {
    Modulus modulus = modulusOf(static_cast<uint32_t>(state->numUnassignedVars));
    uint32_t best = state->unassignedVars[remainderOf(static_cast<uint32_t>(lorv_randFrom(random)), modulus)];
    if (keysEqual) return best;
    for (uint64_t d = 1; d < draws; ++d) {
        uint32_t drawn = state->unassignedVars[remainderOf(static_cast<uint32_t>(lorv_randFrom(random)), modulus)];
        if (state->decisionSteps[drawn] > state->decisionSteps[best]) best = drawn;
    }
    return best;
}

// Hard units first, then soft units; only without pending units is a free
// variable taken, and it keeps the value it has.
static uint64_t chooseDecision(WCNF* wcnf, const DecimationState* state, uint64_t draws, bool keysEqual,
                               RandomState* random) {
    Literal unit;
    if (state->numHardUnitClauses != 0)
        unit = pickUnitLiteral(state->hardUnitClauses, state->numHardUnitClauses, draws, state->decisionSteps, keysEqual,
                               random);
    else if (state->numSoftUnitClauses != 0)
        unit = pickUnitLiteral(state->softUnitClauses, state->numSoftUnitClauses, draws, state->decisionSteps, keysEqual,
                               random);
    else
        return pickFreeVariable(state, draws, keysEqual, random);
    wcnf->variables[unit.variable].value = !unit.negated;
    return unit.variable;
}

// A clause down to one literal that is not false either waits as a unit on
// that literal, or, when that literal's variable is already decided, needs no
// more attention.
static void enterOpenLiteral(uint64_t j, const WCNF* wcnf, DecimationState* state) {
    const Clause* clause = &wcnf->clauses[j];
    for (uint64_t k = 0; k < clause->numLiterals; ++k) {
        if (state->unassignedVarsPos[clause->literals[k].variable] != kAbsent) {
            addUnitClause(j, k, wcnf, state);
            return;
        }
    }
    state->numRemainingLits[j] = kClauseDone;
}

// Each occurrence entry brings its clause's index and its sign, so only the
// clause's count is read at random; asking for the counts some occurrences
// ahead lets those misses overlap instead of following each other.
constexpr uint64_t kAhead = 16;

static void propagateDecision(const Variable* variable, const WCNF* wcnf, DecimationState* state) {
    const uint32_t* entries = variable->literals;
    const uint64_t n = variable->numLiterals;
    const bool value = variable->value;
    for (uint64_t k = 0; k < kAhead && k < n; ++k)
        __builtin_prefetch(&state->numRemainingLits[occurrenceClause(entries[k])]);
    for (uint64_t k = 0; k < n; ++k) {
        if (k + kAhead < n) __builtin_prefetch(&state->numRemainingLits[occurrenceClause(entries[k + kAhead])]);
        const uint32_t entry = entries[k];
        const uint64_t j = occurrenceClause(entry);
        if (j >= wcnf->numClauses) continue;
        uint32_t remaining = state->numRemainingLits[j];
        if (remaining == kClauseDone) continue;
        if (occurrenceNegated(entry) != value) {  // the literal is true
            state->numRemainingLits[j] = kClauseDone;
            if (remaining == 1) remUnitClause(j, wcnf, state);
            continue;
        }
        state->numRemainingLits[j] = --remaining;
        if (remaining == 1) {
            enterOpenLiteral(j, wcnf, state);
        } else if (remaining == 0) {
            state->numRemainingLits[j] = kClauseDone;
            remUnitClause(j, wcnf, state);
        }
    }
}

uint64_t lorv_decimation_calcMemoryRequirements(const WCNF* wcnf, DecimationMemoryRequirements* req) {
    uint64_t v = wcnf->numVariables;
    uint64_t c = wcnf->numClauses;
    req->unassignedVars = roundUpTo8(v * 4);
    req->unassignedVarsPos = roundUpTo8(v * 4);
    req->hardUnitClauses = c * 8;
    req->hardUnitClausesPos = roundUpTo8(c * 4);
    req->softUnitClauses = c * 8;
    req->softUnitClausesPos = roundUpTo8(c * 4);
    req->decisionSteps = roundUpTo8(v * 4);
    req->numRemainingLits = roundUpTo8(c * 4);
    return req->unassignedVars + req->unassignedVarsPos + req->hardUnitClauses + req->hardUnitClausesPos +
           req->softUnitClauses + req->softUnitClausesPos + req->decisionSteps +
           req->numRemainingLits;
}

void lorv_decimation(WCNF* wcnf, uint8_t* scratch, const DecimationMemoryRequirements* req, uint64_t bmsSize,
                     bool keepSteps, RandomState* random, PassPoll* poll) {
    DecimationState state = cutScratch(scratch, req);
    initVariables(wcnf, &state, keepSteps);
    if (!initClauses(wcnf, &state, poll)) return;
    uint64_t draws = bmsSize ? bmsSize : 1;
    // A free decision's slot in unassignedVars, its variable's record and
    // position, and its occurrence list lie anywhere, each found through the
    // one before. Every decision makes exactly `draws` draws, so where the
    // generator will stand at each later decision is known: a copy of it runs
    // three decisions ahead, and each decision asks for the slot of the free
    // variable three ahead, the record and position of the one two ahead and
    // the list of the next one, so that those misses overlap the
    // propagations between. A unit decision, or a slot that a removal
    // refills, wastes a guess. Without keys to compare (keysEqual) only a
    // decision's first draw is looked at: it makes that one, and the
    // generator then takes the state that the copy reached, as if the others
    // had been made too.
    bool keysEqual = !keepSteps;
    RandomState at[4];  // at[k % 4]: the generator's state at decision k's first draw, k = step..step + 3
    at[0] = *random;
    auto passDecision = [draws](RandomState* generator) {
        for (uint64_t d = 0; d < draws; ++d) lorv_randFrom(generator);
    };
    for (unsigned k = 1; k < 4; ++k) {
        at[k] = at[k - 1];
        passDecision(&at[k]);
    }
    auto slotOf = [&state](const RandomState& when, uint64_t k) {
        Modulus modulus = modulusOf(static_cast<uint32_t>(state.numUnassignedVars - k));
        return &state.unassignedVars[remainderOf(static_cast<uint32_t>(lorv_peekRandFrom(&when)), modulus)];
    };
    for (uint64_t step = 0; step < wcnf->numVariables; ++step) {
        // A step propagates one variable's occurrences: tens of clauses.
        if (step % 4096 == 4095 && passStopsNow(poll)) return;
        uint64_t v = chooseDecision(wcnf, &state, draws, keysEqual, random);
        if (keysEqual) *random = at[(step + 1) % 4];
        removeUnassignedVar(v, &state);
        state.decisionSteps[v] = static_cast<uint32_t>(step);
        if (state.numUnassignedVars > 2) __builtin_prefetch(slotOf(at[(step + 3) % 4], 2));
        if (state.numUnassignedVars > 1) {
            uint32_t u = *slotOf(at[(step + 2) % 4], 1);
            __builtin_prefetch(&wcnf->variables[u]);
            __builtin_prefetch(&state.unassignedVarsPos[u]);
        }
        if (state.numUnassignedVars != 0) __builtin_prefetch(wcnf->variables[*slotOf(at[(step + 1) % 4], 0)].literals);
        // Decision step + 4 takes the slot of decision step.
        RandomState* next = &at[step % 4];
        *next = at[(step + 3) % 4];
        passDecision(next);
        propagateDecision(&wcnf->variables[v], wcnf, &state);
    }
    assert(state.numUnassignedVars == 0);
}

}  // namespace Lorvane
