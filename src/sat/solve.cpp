// One call into CaDiCaL within a budget of work, the phases it starts from,
// and the model it found (see sat/solve.h). It uses the record and CaDiCaL only.
#include "sat/solve.h"

#include <sys/mman.h>

namespace Lorvane {

namespace {

constexpr uint64_t kAssumptionsPerConflict = 1000;

}  // namespace

void checkTableRoom(Engine& e, uint64_t vars) {
    if (vars < e.tableVars) return;
    uint64_t grown = e.tableVars != 0 ? 2 * e.tableVars : vars + 1;  // as CaDiCaL sizes them
    while (grown <= vars) grown *= 2;
    uint64_t bytes = kTableBytesPerVar * (grown - e.tableVars) + kOldTableBytesPerVar * e.tableVars;
    // A mapping of its own, not the heap's: the room is only looked at, and
    // the allocator's state (its thresholds, its arenas) stays as it was.
    void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) throw std::bad_alloc();
    munmap(room, bytes);
    e.tableVars = grown;
}

void readModel(Engine& e) {
    for (uint64_t v = 0; v < e.numVariables; ++v) e.model[v] = e.solver->val(static_cast<int>(v) + 1) > 0;
}

// ---- solving ----

// One CaDiCaL call within `limit` conflicts; returns 10, 20 or 0 (limit
// reached) and charges its conflicts to *used.
int solveWithin(Engine& e, const std::vector<int>& assumptions, uint64_t limit, uint64_t* used) {
    if (++e.solveCalls == e.failAtCall && e.failAtCall != 0) throw std::bad_alloc();
    for (int lit : assumptions) e.solver->assume(lit);
    if (limit == 0) limit = 1;
    // The conflict limit from the work per conflict so far, rounded up.
    uint64_t perConflict = e.counter->count == 0 ? 1 : (e.counter->units + e.counter->count - 1) / e.counter->count;
    uint64_t conflicts = limit / perConflict != 0 ? limit / perConflict : 1;
    int cap = conflicts > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(conflicts);
    e.solver->limit("conflicts", cap);
    uint64_t before = e.counter->units;
    // The conflict limit guesses from the conflicts so far; the work limit
    // holds when conflicts grow costlier (the first call of a 3M-clause
    // random instance ran 60 s on a budget of 2000 units, with learnt
    // clauses of thousands of literals).
    e.poll->unitsLimit = before + limit;
    uint64_t start = e.settings.timeTurns ? nowNs() : 0;
    if (e.settings.timeTurns) e.poll->deadline = start + (limit > UINT64_MAX / kNsPerUnit ? UINT64_MAX / 2 : limit * kNsPerUnit);
    if (e.capDeadline != 0 && e.capDeadline < e.poll->deadline) e.poll->deadline = e.capDeadline;
    e.poll->lastPoll = 0;
    e.resizing = true;  // CaDiCaL may compact its tables (see sat/solve.h)
    int answer = e.solver->solve();
    e.resizing = false;
    e.poll->unitsLimit = UINT64_MAX;
    e.poll->deadline = UINT64_MAX;
    if (e.phasesForced) {
        // Forced phases would override CaDiCaL's own saved phases for good;
        // one call from them is enough to steer the saved ones.
        for (uint64_t v = 0; v < e.numVariables; ++v) e.solver->unphase(static_cast<int>(v) + 1);
        e.phasesForced = false;
    }
    uint64_t spent = e.counter->units - before;
    if (e.settings.timeTurns) {
        // The clock's units: what the call took, however much it searched.
        spent = (nowNs() - start) / kNsPerUnit;
        if (answer == 0 && spent < limit && stopSeen(e)) spent = limit;
        *used += spent + 1;
        return answer;
    }
    if (answer == 0 && spent < limit) spent = limit;
    // Every call also costs passes over the instance and the assumptions
    // (backtracking, the checks before a search): charged as conflicts.
    *used += spent + e.callCharge + assumptions.size() / kAssumptionsPerConflict;
    return answer;
}

void setPhases(Engine& e, const Result* result) {
    if (!stored(result->status) || (e.phasesSet && e.phasesCost == result->cost)) return;
    for (uint64_t v = 0; v < e.numVariables; ++v) {
        int lit = static_cast<int>(v) + 1;
        e.solver->phase(result->assignment[v] ? lit : -lit);
    }
    e.phasesSet = true;
    e.phasesForced = true;
    e.phasesCost = result->cost;
}

}  // namespace Lorvane
