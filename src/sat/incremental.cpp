// The companion for callers that solve many small instances one after the
// other (IPAMIR's applications: tens of solves of a few dozen clauses): the
// quick turns of a small instance (see sat/companion.h). It may use the
// record, the loading, the round and the progress lines of src/sat/.
#include "sat/companion.h"

#include <exception>

#include "sat/engine.h"
#include "sat/load.h"
#include "sat/progress.h"
#include "sat/round.h"
#include "sat/solve.h"

namespace Lorvane {

namespace {

// An instance of at most this many variables and clauses is small: the SAT
// side proves its optimum in a turn or two of a few thousand conflicts.
constexpr uint64_t kQuickSize = 4096;
// Turns of the SAT side taken at once before the usual turns go on: each of
// this much work, with the local search's turns between of a few flips per
// variable and clause (a slice of 100000 flips after the SAT side's first
// model was nearly all of a tiny instance's 14 ms).
constexpr uint32_t kQuickTurns = 8;
constexpr uint64_t kQuickWork = 2000;
constexpr uint64_t kQuickFlipsPerSize = 4;
constexpr uint64_t kQuickMinFlips = 1000;

Engine* engineOf(void* handle) { return reinterpret_cast<Engine*>(handle); }

uint64_t sizeOf(const WCNF* wcnf) { return wcnf->numVariables + wcnf->numClauses; }

}  // namespace

uint32_t complete_quickSlice(void* engine, WCNF* wcnf, const Result* result, CompanionCall* call) {
    Engine& e = *engineOf(engine);
    if (e.viewClauses == 0) e.viewClauses = wcnf->numClauses;  // what the loading loads (sat/load.cpp)
    // The loading view: a later call may see fewer clauses, never more.
    const uint64_t size = e.loaded ? e.numVariables + e.numClauses : sizeOf(wcnf);
    if (!e.on || call->final || call->alone || size > kQuickSize || e.quickTurns >= kQuickTurns)
        return complete_slice(engine, wcnf, result, call);
    ++e.quickTurns;
    call->idle = false;
    call->nextSlice = size * kQuickFlipsPerSize > kQuickMinFlips ? size * kQuickFlipsPerSize : kQuickMinFlips;
    try {
        e.flipsSeen += call->flips;
        if (!e.loaded) load(e, wcnf);
        if (!e.loaded) {
            // A stop request came during the loading: the run ends.
            e.on = false;
            call->idle = true;
            return companionGoOn;
        }
        const uint64_t before = e.counter->count;
        bool progress = false;
        uint64_t work = 0;
        uint32_t verdict = runSat(e, result, kQuickWork, &progress, &work);
        e.workUsed += work;
        e.conflictsUsed += e.counter->count - before;
        e.lastCost = verdict == companionModel ? e.modelCost : result->cost;
        call->idle = verdict == companionGoOn && e.stage == Stage::done;
        if (verdict == companionUnsat) say(e, "the hard clauses are unsatisfiable");
        sayProgress(e);
        if (verdict == companionOptimum) say(e, "optimum %s proven", toText(e.upperBound).c_str());
        call->proofAt = e.lowerBound;
        return verdict;
    } catch (const std::exception& failure) {
        switchOff(e, failure.what());
    } catch (...) {
        switchOff(e, "unknown failure");
    }
    call->idle = true;
    return companionGoOn;
}

}  // namespace Lorvane
