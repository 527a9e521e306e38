#include "2SAT.h"

#include <cassert>

#include "common.h"

namespace {

// What may differ between the two copies since they were last equal, so that
// a copy over the other costs no more than the work since: the variables that
// either copy gave a value and the clauses whose position entries either copy
// wrote, each listed once while its mark is set. List slots need no entry: a
// slot changes its occupant only when the occupant's position is written, so
// the positions of the listed clauses locate every slot that may differ.
struct Changes {
    uint64_t* vars;
    uint64_t numVars;
    uint8_t* varMarks;
    uint64_t* clauses;
    uint64_t numClauses;
    uint8_t* clauseMarks;
    uint64_t varCapacity;     // numVariables
    uint64_t clauseCapacity;  // the considered clauses; every listed one is among them
};

// One side of the lookahead. A clause stands in at most one of its two lists,
// at most once; a value of -1 means the variable has none in this copy.
struct Copy {
    int32_t* varValues;
    uint64_t numUnitClauses;
    uint64_t* unitClauses;
    uint64_t* unitClausesPos;
    uint64_t numTwoLitClauses;
    uint64_t* twoLitClauses;
    uint64_t* twoLitClausesPos;
    Changes* changes;  // shared by both copies
};

// The considered clauses of variable i, once per literal, in clause order:
// starts[i][0] to starts[i][counts[i] - 1].
struct OccurrenceIndex {
    Clause*** starts;
    uint64_t* counts;
};

enum StepOutcome { finished, stepped, failed };

}  // namespace

constexpr uint64_t kAbsent = UINT64_MAX;

static bool isConsidered(const Clause* clause) {
    return clause->weight == 0 && clause->numLiterals <= 2;
}

static bool isTrueIn(const Copy* copy, const Literal* literal) {
    int32_t value = copy->varValues[literal->variable];
    return value != -1 && (value == 1) != literal->negated;
}

static void appendTo(uint64_t* list, uint64_t* length, uint64_t* positions, uint64_t j) {
    list[*length] = j;
    positions[j] = *length;
    ++*length;
}

// The last entry moves into the gap; removing the last entry moves it onto
// itself, so the position is cleared only afterwards. Returns the moved entry.
static uint64_t removeFrom(uint64_t* list, uint64_t* length, uint64_t* positions, uint64_t j) {
    uint64_t p = positions[j];
    assert(p != kAbsent && p < *length);
    --*length;
    uint64_t moved = list[*length];
    list[p] = moved;
    positions[moved] = p;
    positions[j] = kAbsent;
    return moved;
}

static void noteVariable(Changes* changes, uint64_t i) {
    if (changes->varMarks[i]) return;
    assert(changes->numVars < changes->varCapacity);
    changes->varMarks[i] = 1;
    changes->vars[changes->numVars++] = i;
}

static void noteClause(Changes* changes, uint64_t j) {
    if (changes->clauseMarks[j]) return;
    assert(changes->numClauses < changes->clauseCapacity);
    changes->clauseMarks[j] = 1;
    changes->clauses[changes->numClauses++] = j;
}

static void setValue(Copy* copy, uint64_t i, int32_t value) {
    copy->varValues[i] = value;
    noteVariable(copy->changes, i);
}

static void cutCopy(uint8_t** next, const TwoSatMemoryRequirements* req, Copy* copy) {
    copy->unitClauses = reinterpret_cast<uint64_t*>(*next);
    *next += req->unitClauses;
    copy->unitClausesPos = reinterpret_cast<uint64_t*>(*next);
    *next += req->unitClausesPos;
    copy->twoLitClauses = reinterpret_cast<uint64_t*>(*next);
    *next += req->twoLitClauses;
    copy->twoLitClausesPos = reinterpret_cast<uint64_t*>(*next);
    *next += req->twoLitClausesPos;
    copy->numUnitClauses = 0;
    copy->numTwoLitClauses = 0;
}

static OccurrenceIndex cutScratch(uint8_t* scratch, const TwoSatMemoryRequirements* req, Copy* a, Copy* b,
                                  Changes* changes) {
    uint8_t* next = scratch;
    a->varValues = reinterpret_cast<int32_t*>(next);
    next += req->varValues;
    b->varValues = reinterpret_cast<int32_t*>(next);
    next += req->varValues;
    cutCopy(&next, req, a);
    cutCopy(&next, req, b);
    OccurrenceIndex occ = {reinterpret_cast<Clause***>(next), req->varCounts};
    next += req->occurrences;
    changes->vars = reinterpret_cast<uint64_t*>(next);
    next += req->changedVars;
    changes->clauses = reinterpret_cast<uint64_t*>(next);
    next += req->changedClauses;
    changes->varMarks = next;
    next += req->varMarks;
    changes->clauseMarks = next;
    changes->numVars = 0;
    changes->numClauses = 0;
    changes->varCapacity = req->changedVars / 8;
    changes->clauseCapacity = req->numHard2Clauses;
    a->changes = changes;
    b->changes = changes;
    return occ;
}

// The counts of the sizing place the lists; each count then restarts at 0 and
// serves as the fill mark, which brings it back to its old value.
static void placeOccurrenceLists(const WCNF* wcnf, OccurrenceIndex* occ) {
    uint64_t v = wcnf->numVariables;
    Clause** entry = reinterpret_cast<Clause**>(occ->starts + v);
    for (uint64_t i = 0; i < v; ++i) {
        occ->starts[i] = entry;
        entry += occ->counts[i];
        occ->counts[i] = 0;
    }
}

static void clearPositions(Copy* copy, uint64_t j) {
    copy->unitClausesPos[j] = kAbsent;
    copy->twoLitClausesPos[j] = kAbsent;
}

static void enterWaiting(const Clause* clause, uint64_t j, Copy* copy) {
    if (clause->numLiterals == 1)
        appendTo(copy->unitClauses, &copy->numUnitClauses, copy->unitClausesPos, j);
    else
        appendTo(copy->twoLitClauses, &copy->numTwoLitClauses, copy->twoLitClausesPos, j);
}

static void enterClause(WCNF* wcnf, uint64_t j, OccurrenceIndex* occ, Copy* a, Copy* b) {
    Clause* clause = &wcnf->clauses[j];
    clearPositions(a, j);
    clearPositions(b, j);
    if (!isConsidered(clause) || clause->numLiterals == 0) return;
    for (uint64_t k = 0; k < clause->numLiterals; ++k) {
        uint64_t i = clause->literals[k].variable;
        occ->starts[i][occ->counts[i]++] = clause;
    }
    enterWaiting(clause, j, a);
    enterWaiting(clause, j, b);
}

// Loops of their own: a byte store may alias any pointer, which would keep
// the other set-up loops from being vectorised.
static void clearMarks(uint8_t* marks, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) marks[k] = 0;
}

// Leaves both copies equal, with nothing changed.
static void setUp(WCNF* wcnf, OccurrenceIndex* occ, Copy* a, Copy* b) {
    placeOccurrenceLists(wcnf, occ);
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) {
        a->varValues[i] = -1;
        b->varValues[i] = -1;
    }
    for (uint64_t j = 0; j < wcnf->numClauses; ++j) enterClause(wcnf, j, occ, a, b);
    clearMarks(a->changes->varMarks, wcnf->numVariables);
    clearMarks(a->changes->clauseMarks, wcnf->numClauses);
}

// A two-literal clause reached for the first time: it waits for a step when a
// literal on x is false; it is alive while some literal is open or true. Its
// positions are already noted as changed.
static bool reviewClause(Copy* copy, const Clause* clause, uint64_t j, uint64_t x) {
    bool alive = false;
    for (uint64_t k = 0; k < clause->numLiterals; ++k) {
        const Literal* literal = &clause->literals[k];
        if (copy->varValues[literal->variable] == -1 || isTrueIn(copy, literal)) {
            alive = true;
        } else if (literal->variable == x && copy->unitClausesPos[j] == kAbsent) {
            appendTo(copy->unitClauses, &copy->numUnitClauses, copy->unitClausesPos, j);
        }
    }
    return alive;
}

// Brings the copy up to date after x received its value there. A clause
// waiting for a step is dropped whatever its value; true on a conflict, which
// leaves the rest of x's list unprocessed.
static bool updateCopy(Copy* copy, uint64_t x, const WCNF* wcnf, const OccurrenceIndex* occ) {
    Clause** list = occ->starts[x];
    for (uint64_t k = 0; k < occ->counts[x]; ++k) {
        uint64_t j = clauseIndex(wcnf, list[k]);
        if (copy->unitClausesPos[j] != kAbsent) {
            uint64_t moved = removeFrom(copy->unitClauses, &copy->numUnitClauses, copy->unitClausesPos, j);
            noteClause(copy->changes, j);
            noteClause(copy->changes, moved);
        } else if (copy->twoLitClausesPos[j] != kAbsent) {
            uint64_t moved = removeFrom(copy->twoLitClauses, &copy->numTwoLitClauses, copy->twoLitClausesPos, j);
            noteClause(copy->changes, j);
            noteClause(copy->changes, moved);
            if (!reviewClause(copy, list[k], j, x)) return true;
        }
    }
    return false;
}

static StepOutcome stepCopy(Copy* copy, const WCNF* wcnf, const OccurrenceIndex* occ) {
    if (copy->numUnitClauses == 0) return finished;
    const Clause* clause = &wcnf->clauses[copy->unitClauses[copy->numUnitClauses - 1]];
    const Literal* literal = &clause->literals[0];
    if (clause->numLiterals == 2 && copy->varValues[literal->variable] != -1) literal = &clause->literals[1];
    setValue(copy, literal->variable, literal->negated ? 0 : 1);
    return updateCopy(copy, literal->variable, wcnf, occ) ? failed : stepped;
}

// Both copies are equal here. A conflict in either update does not fail the
// copy. True when no two-literal clause is left to decide on.
static bool decide(Copy* a, Copy* b, const WCNF* wcnf, const OccurrenceIndex* occ) {
    if (a->numTwoLitClauses == 0) return true;
    uint64_t x = wcnf->clauses[a->twoLitClauses[a->numTwoLitClauses - 1]].literals[0].variable;
    setValue(a, x, 1);
    updateCopy(a, x, wcnf, occ);
    setValue(b, x, 0);
    updateCopy(b, x, wcnf, occ);
    return false;
}

// Makes the target equal to the source on every value, every position entry
// and every list slot below the source's lengths, touching only what either
// copy changed; slots at or beyond those lengths are never read before they
// are written again.
static void copyOver(const Copy* source, Copy* target) {
    Changes* changes = source->changes;
    for (uint64_t k = 0; k < changes->numVars; ++k) {
        uint64_t i = changes->vars[k];
        target->varValues[i] = source->varValues[i];
        changes->varMarks[i] = 0;
    }
    for (uint64_t k = 0; k < changes->numClauses; ++k) {
        uint64_t j = changes->clauses[k];
        uint64_t unitPos = source->unitClausesPos[j];
        uint64_t twoLitPos = source->twoLitClausesPos[j];
        target->unitClausesPos[j] = unitPos;
        target->twoLitClausesPos[j] = twoLitPos;
        if (unitPos != kAbsent) target->unitClauses[unitPos] = j;
        if (twoLitPos != kAbsent) target->twoLitClauses[twoLitPos] = j;
        changes->clauseMarks[j] = 0;
    }
    changes->numVars = 0;
    changes->numClauses = 0;
    target->numUnitClauses = source->numUnitClauses;
    target->numTwoLitClauses = source->numTwoLitClauses;
}

static void writeBack(const Copy* copy, WCNF* wcnf) {
    for (uint64_t i = 0; i < wcnf->numVariables; ++i)
        if (copy->varValues[i] != -1) wcnf->variables[i].value = copy->varValues[i] == 1;
}

#ifndef NDEBUG
// The fill marks must have reached the counts of the sizing again, which
// holds when the considered clauses are all the hard 2-clauses.
static bool countsRestored(const WCNF* wcnf, const OccurrenceIndex* occ, const TwoSatMemoryRequirements* req) {
    uint64_t v = wcnf->numVariables;
    Clause** end = reinterpret_cast<Clause**>(occ->starts + v) + (req->occurrences / 8 - v);
    for (uint64_t i = 0; i < v; ++i) {
        Clause** next = i + 1 < v ? occ->starts[i + 1] : end;
        if (occ->starts[i] + occ->counts[i] != next) return false;
    }
    return true;
}
#endif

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

static int runPasses(WCNF* wcnf, const OccurrenceIndex* occ, Copy* a, Copy* b) {
    for (uint64_t pass = 0;;) {
        StepOutcome outcomeA = stepCopy(a, wcnf, occ);
        StepOutcome outcomeB = stepCopy(b, wcnf, occ);
        if (outcomeA == failed && outcomeB == failed) return 0;
        if (settlePass(outcomeA, outcomeB, a, b) && decide(a, b, wcnf, occ)) break;
        if (++pass == wcnf->numVariables) break;
    }
    writeBack(a, wcnf);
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
    req->varValues = roundUpTo8(v * 4);
    req->unitClauses = h * 8;
    req->unitClausesPos = c * 8;
    req->twoLitClauses = h * 8;
    req->twoLitClausesPos = c * 8;
    req->occurrences = (v + numLiterals) * 8;
    req->varCounts = varCounts;
    req->numHard2Clauses = h;
    req->changedVars = v * 8;
    req->changedClauses = h * 8;
    req->varMarks = roundUpTo8(v);
    req->clauseMarks = roundUpTo8(c);
    return 2 * (req->varValues + req->unitClauses + req->unitClausesPos + req->twoLitClauses + req->twoLitClausesPos) +
           req->occurrences + req->changedVars + req->changedClauses + req->varMarks + req->clauseMarks;
}

int lorv_2sat(WCNF* wcnf, uint8_t* scratch, const TwoSatMemoryRequirements* req) {
    Copy a;
    Copy b;
    Changes changes;
    OccurrenceIndex occ = cutScratch(scratch, req, &a, &b, &changes);
    setUp(wcnf, &occ, &a, &b);
    assert(countsRestored(wcnf, &occ, req));
    if (wcnf->numVariables == 0) return 1;
    return runPasses(wcnf, &occ, &a, &b);
}
