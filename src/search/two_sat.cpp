// The 2-SAT lookahead start of the hard phase: both values of a variable
// propagated in lockstep over the hard 2-clauses, the side that settles first
// kept. Uses the instance records and their occurrence entries.

#include "search/two_sat.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "model/memory.h"

namespace Lorvane {

namespace {

// A clause's state in one copy: absent, or its position p in one of the
// copy's lists, as p << 1 for unitClauses and p << 1 | 1 for twoLitClauses
// (a clause stands in at most one of them, at most once). Fewer than 2^31
// clauses keep every position below kAbsent.
constexpr uint32_t kAbsent = UINT32_MAX;
constexpr uint32_t kTwoLitTag = 1;
// Variables are numbered below 2^32 - 1.
constexpr uint32_t kNoVariable = UINT32_MAX;

// A considered clause: its state in copy A and in copy B, side by side, so
// that the second copy's update over the same occurrence list finds it in the
// cache, and the variables of its literals (kNoVariable after the only
// literal of a one-literal clause), which a step or decision reads just
// before the update that needs the states.
struct ClauseRecord {
    uint32_t states[2];
    uint32_t variables[2];
};

// A variable: where its occurrence list starts (it ends where the next
// variable's starts), its value in copy A and in copy B (-1: none yet, else 0
// or 1) and its change mark, all in one place: giving a variable a value,
// noting it and walking its list then meet one cache line, not three.
struct VariableRecord {
    uint32_t start;
    int8_t values[2];
    uint8_t mark;
    uint8_t unused;
};

// What both copies share. The change log holds what may differ between the
// copies since they were last equal, each item once while its mark is set, so
// that a copy over the other costs no more than the work since. List slots
// need no entry: a slot changes its occupant only when the occupant's state is
// written, so the states of the listed clauses locate every slot that may
// differ.
struct Shared {
    VariableRecord* variables;  // v + 1: the last one only ends the last list
    ClauseRecord* clauses;
    uint64_t* clauseSigns;  // bits 2 * j and 2 * j + 1: the negations of clause j's literals
    uint32_t* occEntries;  // clause << 1 | negation of the literal on the list's variable
    uint32_t* changedVars;
    uint64_t numChangedVars;
    uint32_t* changedClauses;
    uint64_t numChangedClauses;
    uint64_t* clauseMarks;
    uint64_t varCapacity;
    uint64_t clauseCapacity;
    // Some considered clause names one variable twice. Without such a clause
    // no update meets a conflict, so every two-literal clause still listed in
    // twoLitClauses of a copy has both variables open there: the clause stays
    // alive and only the literal on the variable just set needs a look.
    bool repeats;
};

// One side of the lookahead.
struct Copy {
    unsigned side;  // 0 for copy A, 1 for copy B
    uint64_t numUnitClauses;
    uint32_t* unitClauses;
    uint64_t numTwoLitClauses;
    uint32_t* twoLitClauses;
    Shared* shared;
};

enum StepOutcome { finished, stepped, failed };

}  // namespace

static bool isConsidered(const Clause* clause) {
    return clause->weight == 0 && clause->numLiterals <= 2;
}

static int8_t valueIn(const Copy* copy, uint64_t i) { return copy->shared->variables[i].values[copy->side]; }

static uint32_t* stateIn(const Copy* copy, uint64_t j) { return &copy->shared->clauses[j].states[copy->side]; }

static uint32_t variableOf(const Shared* shared, uint64_t j, unsigned k) { return shared->clauses[j].variables[k]; }

static uint32_t negatedOf(const Shared* shared, uint64_t j, unsigned k) {
    return (shared->clauseSigns[j >> 5] >> ((2 * j + k) & 63)) & 1;
}

static bool testAndSet(uint64_t* marks, uint64_t k) {
    uint64_t bit = uint64_t{1} << (k & 63);
    bool was = marks[k >> 6] & bit;
    marks[k >> 6] |= bit;
    return was;
}

static void noteVariable(Shared* shared, uint64_t i) {
    if (shared->variables[i].mark) return;
    shared->variables[i].mark = 1;
    assert(shared->numChangedVars < shared->varCapacity);
    shared->changedVars[shared->numChangedVars++] = static_cast<uint32_t>(i);
}

static void noteClause(Shared* shared, uint32_t j) {
    if (testAndSet(shared->clauseMarks, j)) return;
    assert(shared->numChangedClauses < shared->clauseCapacity);
    shared->changedClauses[shared->numChangedClauses++] = j;
}

static void setValue(Copy* copy, uint64_t i, int8_t value) {
    copy->shared->variables[i].values[copy->side] = value;
    noteVariable(copy->shared, i);
}

static void appendUnit(Copy* copy, uint32_t j) {
    *stateIn(copy, j) = static_cast<uint32_t>(copy->numUnitClauses << 1);
    copy->unitClauses[copy->numUnitClauses++] = j;
}

static void appendTwoLit(Copy* copy, uint32_t j) {
    *stateIn(copy, j) = static_cast<uint32_t>(copy->numTwoLitClauses << 1) | kTwoLitTag;
    copy->twoLitClauses[copy->numTwoLitClauses++] = j;
}

// The last entry moves into the gap; removing the last entry moves it onto
// itself, so the state is cleared only afterwards. Both are noted as changed.
static void removeFrom(Copy* copy, uint32_t* list, uint64_t* length, uint32_t j, uint32_t state) {
    uint32_t p = state >> 1;
    assert(p < *length);
    --*length;
    uint32_t moved = list[*length];
    list[p] = moved;
    *stateIn(copy, moved) = (p << 1) | (state & kTwoLitTag);
    *stateIn(copy, j) = kAbsent;
    noteClause(copy->shared, j);
    noteClause(copy->shared, moved);
}

// A two-literal clause reached for the first time: it waits for a step when
// a literal on x is false; it is alive while some literal is open or true.
static bool reviewClause(Copy* copy, uint32_t j, uint64_t x) {
    bool alive = false;
    for (unsigned k = 0; k < 2; ++k) {
        uint32_t i = variableOf(copy->shared, j, k);
        int8_t value = valueIn(copy, i);
        if (value == -1 || static_cast<uint32_t>(value) != negatedOf(copy->shared, j, k)) {
            alive = true;
        } else if (i == x && *stateIn(copy, j) == kAbsent) {
            appendUnit(copy, j);
        }
    }
    return alive;
}

// Brings the copy up to date after x received the value b there. A clause
// waiting for a step is dropped whatever its value; true on a conflict, which
// leaves the rest of x's list unprocessed.
static bool updateCopy(Copy* copy, uint64_t x) {
    const Shared* shared = copy->shared;
    uint32_t b = static_cast<uint32_t>(valueIn(copy, x));
    const uint32_t* entry = shared->occEntries + shared->variables[x].start;
    const uint32_t* end = shared->occEntries + shared->variables[x + 1].start;
    // The states are scattered: ask for all of them before the first is needed.
    for (const uint32_t* ahead = entry; ahead != end; ++ahead) __builtin_prefetch(stateIn(copy, *ahead >> 1), 1);
    for (; entry != end; ++entry) {
        uint32_t j = *entry >> 1;
        uint32_t state = *stateIn(copy, j);
        if (state == kAbsent) continue;
        if (!(state & kTwoLitTag)) {
            removeFrom(copy, copy->unitClauses, &copy->numUnitClauses, j, state);
            continue;
        }
        removeFrom(copy, copy->twoLitClauses, &copy->numTwoLitClauses, j, state);
        if (!shared->repeats) {
            // The other literal is open: alive; x's literal is false when b
            // equals its negation bit.
            if ((*entry & 1) == b) appendUnit(copy, j);
        } else if (!reviewClause(copy, j, x)) {
            return true;
        }
    }
    return false;
}

static StepOutcome stepCopy(Copy* copy) {
    if (copy->numUnitClauses == 0) return finished;
    const Shared* shared = copy->shared;
    uint32_t j = copy->unitClauses[copy->numUnitClauses - 1];
    unsigned k = variableOf(shared, j, 1) != kNoVariable && valueIn(copy, variableOf(shared, j, 0)) != -1;
    uint32_t x = variableOf(shared, j, k);
    setValue(copy, x, negatedOf(shared, j, k) ? 0 : 1);
    return updateCopy(copy, x) ? failed : stepped;
}

// Both copies are equal here. A conflict in either update does not fail the
// copy. True when no two-literal clause is left to decide on.
static bool decide(Copy* a, Copy* b) {
    if (a->numTwoLitClauses == 0) return true;
    uint32_t x = variableOf(a->shared, a->twoLitClauses[a->numTwoLitClauses - 1], 0);
    setValue(a, x, 1);
    updateCopy(a, x);
    setValue(b, x, 0);
    updateCopy(b, x);
    return false;
}

// Makes the target equal to the source on every value, every clause state
// and every list slot below the source's lengths, touching only what either
// copy changed; slots at or beyond those lengths are never read before they
// are written again. A clause whose state the target already shares has its
// slot too, as every listed clause stands where its state says. All marks set
// lie in words of listed items, so clearing whole words clears exactly them.
static void copyOver(const Copy* source, Copy* target) {
    Shared* shared = source->shared;
    unsigned from = source->side;
    unsigned to = target->side;
    for (uint64_t k = 0; k < shared->numChangedVars; ++k) {
        uint64_t i = shared->changedVars[k];
        VariableRecord* record = &shared->variables[i];
        record->values[to] = record->values[from];
        record->mark = 0;
    }
    for (uint64_t k = 0; k < shared->numChangedClauses; ++k) {
        uint32_t j = shared->changedClauses[k];
        shared->clauseMarks[j >> 6] = 0;
        uint32_t state = shared->clauses[j].states[from];
        if (shared->clauses[j].states[to] == state) continue;
        shared->clauses[j].states[to] = state;
        if (state == kAbsent) continue;
        uint32_t* list = state & kTwoLitTag ? target->twoLitClauses : target->unitClauses;
        list[state >> 1] = j;
    }
    shared->numChangedVars = 0;
    shared->numChangedClauses = 0;
    target->numUnitClauses = source->numUnitClauses;
    target->numTwoLitClauses = source->numTwoLitClauses;
}

static void writeBack(const Shared* shared, WCNF* wcnf) {
    for (uint64_t i = 0; i < wcnf->numVariables; ++i)
        if (shared->variables[i].values[0] != -1) wcnf->variables[i].value = shared->variables[i].values[0] == 1;
}

static uint8_t* take(uint8_t** next, uint64_t bytes) {
    uint8_t* part = *next;
    *next += bytes;
    return part;
}

// Divides the scratch area in the order of the record's fields.
static void cutScratch(uint8_t* scratch, const TwoSatMemoryRequirements* req, Copy* a, Copy* b, Shared* shared) {
    uint8_t* next = scratch;
    shared->variables = reinterpret_cast<VariableRecord*>(take(&next, req->variableRecords));
    shared->clauses = reinterpret_cast<ClauseRecord*>(take(&next, req->clauseRecords));
    shared->clauseSigns = reinterpret_cast<uint64_t*>(take(&next, req->clauseSigns));
    a->unitClauses = reinterpret_cast<uint32_t*>(take(&next, req->unitClauses));
    a->twoLitClauses = reinterpret_cast<uint32_t*>(take(&next, req->twoLitClauses));
    b->unitClauses = reinterpret_cast<uint32_t*>(take(&next, req->unitClauses));
    b->twoLitClauses = reinterpret_cast<uint32_t*>(take(&next, req->twoLitClauses));
    shared->occEntries = reinterpret_cast<uint32_t*>(take(&next, req->occurrences));
    shared->changedVars = reinterpret_cast<uint32_t*>(take(&next, req->changedVars));
    shared->changedClauses = reinterpret_cast<uint32_t*>(take(&next, req->changedClauses));
    shared->clauseMarks = reinterpret_cast<uint64_t*>(take(&next, req->clauseMarks));
    shared->numChangedVars = 0;
    shared->numChangedClauses = 0;
    shared->varCapacity = req->changedVars / 4;
    shared->clauseCapacity = req->numHard2Clauses;
    a->side = 0;
    b->side = 1;
    for (Copy* copy : {a, b}) {
        copy->numUnitClauses = 0;
        copy->numTwoLitClauses = 0;
        copy->shared = shared;
    }
}

// Leaves both copies equal, with nothing changed. The counts of the sizing
// place the occurrence lists; the change log of the variables, unused until
// the first update, holds the fill marks meanwhile.
static void setUp(WCNF* wcnf, const TwoSatMemoryRequirements* req, Copy* a, Copy* b) {
    Shared* shared = a->shared;
    uint64_t v = wcnf->numVariables;
    uint32_t* entries = shared->occEntries;
    uint32_t* fill = shared->changedVars;
    uint32_t offset = 0;
    for (uint64_t i = 0; i <= v; ++i) {
        shared->variables[i] = {offset, {-1, -1}, 0, 0};
        if (i == v) break;
        fill[i] = offset;
        offset += static_cast<uint32_t>(req->varCounts[i]);
    }
    std::memset(shared->clauseSigns, 0, req->clauseSigns);

    shared->repeats = false;
    uint64_t n = wcnf->numClauses < req->numHard2Clauses ? wcnf->numClauses : req->numHard2Clauses;
    // The entries go to random places: the fill marks of the clauses a few
    // ahead, and then the places they point at, are asked for early so that
    // those misses overlap.
    for (uint64_t j = 0; j < n; ++j) {
        if (j + 8 < n) __builtin_prefetch(wcnf->clauses[j + 8].literals);
        if (j + 4 < n && isConsidered(&wcnf->clauses[j + 4])) {
            const Clause* ahead = &wcnf->clauses[j + 4];
            for (uint64_t k = 0; k < ahead->numLiterals; ++k) __builtin_prefetch(&fill[ahead->literals[k].variable], 1);
        }
        if (j + 2 < n && isConsidered(&wcnf->clauses[j + 2])) {
            const Clause* ahead = &wcnf->clauses[j + 2];
            for (uint64_t k = 0; k < ahead->numLiterals; ++k)
                __builtin_prefetch(&entries[fill[ahead->literals[k].variable]], 1);
        }
        ClauseRecord* record = &shared->clauses[j];
        record->states[0] = kAbsent;
        record->states[1] = kAbsent;
        record->variables[1] = kNoVariable;
        const Clause* clause = &wcnf->clauses[j];
        if (!isConsidered(clause) || clause->numLiterals == 0) continue;
        for (unsigned k = 0; k < clause->numLiterals; ++k) {
            const Literal* literal = &clause->literals[k];
            entries[fill[literal->variable]++] = static_cast<uint32_t>(j << 1) | literal->negated;
            record->variables[k] = static_cast<uint32_t>(literal->variable);
            shared->clauseSigns[j >> 5] |= uint64_t{literal->negated} << ((2 * j + k) & 63);
        }
        if (clause->numLiterals == 1) {
            appendUnit(a, static_cast<uint32_t>(j));
            appendUnit(b, static_cast<uint32_t>(j));
        } else {
            shared->repeats |= clause->literals[0].variable == clause->literals[1].variable;
            appendTwoLit(a, static_cast<uint32_t>(j));
            appendTwoLit(b, static_cast<uint32_t>(j));
        }
    }
#ifndef NDEBUG
    // The fill marks must have reached the next list's start, which holds
    // when the considered clauses are all the hard 2-clauses.
    for (uint64_t i = 0; i < v; ++i) assert(fill[i] == shared->variables[i + 1].start);
#endif
    std::memset(shared->clauseMarks, 0, req->clauseMarks);
}

// Acts on the outcomes of one pass; true when a decision is due.
static bool settlePass(StepOutcome outcomeA, StepOutcome outcomeB, Copy* a, Copy* b) {
    if (outcomeA == failed) {
        copyOver(b, a);
        return outcomeB == finished;
    }
    if (outcomeA == finished) {
        copyOver(a, b);
        return true;
    }
    if (outcomeB == failed) {
        copyOver(a, b);
        return false;
    }
    if (outcomeB == finished) {
        copyOver(b, a);
        return true;
    }
    return false;
}

static int runPasses(WCNF* wcnf, Copy* a, Copy* b) {
    for (uint64_t pass = 0;;) {
        StepOutcome outcomeA = stepCopy(a);
        StepOutcome outcomeB = stepCopy(b);
        if (outcomeA == failed && outcomeB == failed) return 0;
        if (settlePass(outcomeA, outcomeB, a, b) && decide(a, b)) break;
        if (++pass == wcnf->numVariables) break;
    }
    writeBack(a->shared, wcnf);
    return 1;
}

uint64_t lorv_2sat_calcMemoryRequirements(const WCNF* wcnf, uint64_t* varCounts, TwoSatMemoryRequirements* req) {
    uint64_t v = wcnf->numVariables;
    uint64_t c = wcnf->numClauses;
    for (uint64_t i = 0; i < v; ++i) varCounts[i] = 0;
    uint64_t h = 0;
    uint64_t numLiterals = 0;
    for (uint64_t j = 0; j < c; ++j) {
        const Clause* clause = &wcnf->clauses[j];
        if (!isConsidered(clause)) continue;
        ++h;
        for (uint64_t k = 0; k < clause->numLiterals; ++k) ++varCounts[clause->literals[k].variable];
        numLiterals += clause->numLiterals;
    }
    req->variableRecords = v ? (v + 1) * 8 : 0;
    req->clauseRecords = h * 16;
    req->clauseSigns = (h + 31) / 32 * 8;
    req->unitClauses = roundUpTo8(h * 4);
    req->twoLitClauses = roundUpTo8(h * 4);
    req->occurrences = roundUpTo8(numLiterals * 4);
    req->varCounts = varCounts;
    req->numHard2Clauses = h;
    req->changedVars = roundUpTo8(v * 4);
    req->changedClauses = roundUpTo8(h * 4);
    req->clauseMarks = (h + 63) / 64 * 8;
    return req->variableRecords + req->clauseRecords + req->clauseSigns + 2 * (req->unitClauses + req->twoLitClauses) + req->occurrences +
           req->changedVars + req->changedClauses + req->clauseMarks;
}

int lorv_2sat(WCNF* wcnf, uint8_t* scratch, const TwoSatMemoryRequirements* req) {
    if (wcnf->numVariables == 0) return 1;
    assert(wcnf->numClauses <= req->numHard2Clauses);
    Copy a;
    Copy b;
    Shared shared;
    cutScratch(scratch, req, &a, &b, &shared);
    setUp(wcnf, req, &a, &b);
    return runPasses(wcnf, &a, &b);
}

}  // namespace Lorvane
