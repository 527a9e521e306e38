// The SAT-based companion search (-c), the layer's public side (see
// sat/companion.h): an engine's life, and the turns it takes with the local
// search: each slice's budget of work as a share of the flips just made, the
// shares moved towards the side that made progress, and the switch that
// turns the SAT side off when it fails. It may use every unit of src/sat/.
#include "sat/companion.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <exception>
#include <new>

#include "sat/engine.h"
#include "sat/load.h"
#include "sat/progress.h"
#include "sat/round.h"
#include "sat/solve.h"

namespace Lorvane {

namespace {

constexpr uint64_t kFirstLsSlice = 100000;

constexpr uint64_t kFirstSatSlice = 2000;
constexpr uint64_t kMinSatSlice = 200;

// The SAT side's work per round against the flips, in 1/12ths: between a
// sixth and six times the flips, so that each side gets at least a seventh
// of every round's work.
constexpr uint64_t kShareOne = 12;
constexpr uint64_t kShareMin = 2;
constexpr uint64_t kShareMax = 72;
constexpr uint64_t kMaxSlice = UINT64_C(1) << 50;
constexpr uint64_t kAloneSlice = 100000;  // work per call without a local search: the driver checks for a stop between calls

// The stored costs the lower bound proves optimal.
Weight proofAt(const Engine& e) { return e.lowerBound; }

uint64_t halve(uint64_t x, uint64_t floor) { return x / 2 < floor ? floor : x / 2; }

uint64_t grow(uint64_t x, uint64_t num, uint64_t den) {
    uint64_t y = x / den * num + x % den * num / den;
    return y > kMaxSlice || y < x ? kMaxSlice : y;
}

void switchOff(Engine& e, const char* why) {
    e.on = false;
    e.failed = true;
    say(e, "the SAT side failed (%s) and is off; the local search goes on", why);
    // What CaDiCaL holds after a failure is not trusted: it is never called
    // again, only deleted at the end (or kept, when torn).
}

// The opaque handle is the engine itself.
Engine* engineOf(CompanionEngine* handle) { return reinterpret_cast<Engine*>(handle); }
const Engine* engineOf(const CompanionEngine* handle) { return reinterpret_cast<const Engine*>(handle); }

}  // namespace

CompanionEngine* complete_begin(const CompanionSettings* settings) {
    Engine* e = new (std::nothrow) Engine();
    if (!e) return nullptr;
    e->on = true;
    e->settings = *settings;
    e->lsSlice = kFirstLsSlice;
    e->satShare = kShareOne;
    e->seenStatus = UINT32_MAX;
    e->lastCost = kNoCost;
    return reinterpret_cast<CompanionEngine*>(e);
}

uint32_t complete_slice(void* engine, WCNF* wcnf, const Result* result, CompanionCall* call) {
    Engine& e = *engineOf(static_cast<CompanionEngine*>(engine));
    call->nextSlice = UINT64_MAX;
    call->idle = !e.on;
    if (!e.on) return companionGoOn;
    try {
        e.flipsSeen += call->flips;
        if (!e.loaded) load(e, wcnf);
        call->nextSlice = e.lsSlice;
        bool lsProgress = stored(result->status) && result->cost < e.lastCost;
        // The SAT side's work this round is a share of the flips the local
        // search just made, at flipsPerWork flips to a unit of work; the
        // share stays between a sixth and six times the flips, so each side
        // gets at least a seventh of every round whatever either achieves.
        uint64_t budget = kFirstSatSlice;  // before the local search has flipped
        if (call->flips != 0) {
            Weight share = static_cast<Weight>(call->flips / e.flipsPerWork) * e.satShare / kShareOne;
            uint64_t target = share > kMaxSlice ? kMaxSlice : static_cast<uint64_t>(share);
            uint64_t floor = 4 * e.callCharge > kMinSatSlice ? 4 * e.callCharge : kMinSatSlice;
            budget = target > floor ? target : floor;
        }
        // Once the local search is done, the SAT side goes on until its work
        // in all, charges included, reaches the flips made in all at the
        // rounds' rate: a unit of work takes about as long as flipsPerWork
        // flips, so the run takes about twice the local search's time.
        if (call->final) {
            uint64_t due = e.flipsSeen / e.flipsPerWork;
            budget = due > e.workUsed ? due - e.workUsed : 0;
        }
        if (call->alone) budget = kAloneSlice;
        uint64_t before = e.counter->count;
        bool satProgress = false;
        Weight boundBefore = e.lowerBound;
        Weight gapBefore = stored(e.seenStatus) && e.upperBound > e.lowerBound ? e.upperBound - e.lowerBound : 0;
        // Even without a budget it checks the proof: the stored cost or the
        // bound may have changed since the last call.
        uint64_t work = 0;
        uint32_t verdict = runSat(e, result, budget, &satProgress, &work);
        e.workUsed += work;
        call->idle = verdict == companionGoOn && e.stage == Stage::done;
        // A higher bound is progress when it closes a sixteenth of the gap
        // to the best cost (or when there is no best cost yet): on large
        // instances far from any proof, bounds alone earn no larger share.
        if (e.lowerBound > boundBefore && (gapBefore == 0 || e.lowerBound - boundBefore >= gapBefore / 16))
            satProgress = true;
        e.conflictsUsed += e.counter->count - before;
        e.lastCost = verdict == companionModel ? e.modelCost : result->cost;
        if (verdict == companionUnsat) say(e, "the hard clauses are unsatisfiable");
        sayProgress(e);
        if (verdict == companionOptimum) say(e, "optimum %s proven", toText(e.upperBound).c_str());
        call->proofAt = proofAt(e);
        if (verdict == companionModel) return companionModel;  // the next call sees the store
        // The side that made progress gets more, the other less. When
        // neither moved, the SAT side gets more (the local search may be
        // stuck where it is); when both moved, both grow, the local search
        // faster (it is what improves the answer while no proof is near),
        // so that long searches run in long slices.
        // While the check for cost 0 is open on a small instance without
        // hard clauses (a SAT problem, where CDCL is strong and its
        // conflicts cheap), the SAT side keeps at least half.
        uint64_t shareMin = e.wcnf->numHardClauses == 0 && e.numClauses < kLinearAtOnceClauses && !e.zeroDone &&
                                    e.lowerBound == e.constant && e.zeroWork < kZeroMaxWork
                                ? kShareOne
                                : kShareMin;
        if (lsProgress) {
            e.lsSlice = grow(e.lsSlice, 2, 1);
            if (!satProgress) e.satShare = e.satShare * 2 / 3 < shareMin ? shareMin : e.satShare * 2 / 3;
        } else {
            if (satProgress) e.lsSlice = halve(e.lsSlice, e.minLsSlice);
            uint64_t share = satProgress ? (e.satShare * 3 + 1) / 2 : (e.satShare * 5 + 3) / 4;  // rounded up
            e.satShare = share > kShareMax ? kShareMax : share;
        }
        call->nextSlice = e.lsSlice;
        call->proofAt = proofAt(e);
        return verdict;
    } catch (const std::exception& failure) {
        switchOff(e, failure.what());
    } catch (...) {
        switchOff(e, "unknown failure");
    }
    call->idle = true;
    return companionGoOn;
}

void complete_end(CompanionEngine* engine) {
    if (!engine) return;
    Engine& e = *engineOf(engine);
    if (e.loaded)
        say(e, "%llu solver calls, %llu conflicts, %llu cores, lower bound %s",
            static_cast<unsigned long long>(e.solveCalls), static_cast<unsigned long long>(e.conflictsUsed),
            static_cast<unsigned long long>(e.numCores), toText(e.lowerBound).c_str());
    // After a failure CaDiCaL may be left inside solve, where the state
    // checks of its calls abort (disconnect_learner among them); its
    // destructor frees what it holds, whatever its state, unless an
    // allocation failed while it resized its variable tables (see
    // sat/solve.h). So a failed solver is deleted without a word to it
    // first, and a torn one is kept: it is never called again, and its
    // memory goes with the process. The engine's own memory goes now.
    bool torn = e.failed && e.resizing && !(e.counter && e.counter->threw);
    try {
        if (e.solver && !e.failed) {
            e.solver->disconnect_learner();
            e.solver->disconnect_terminator();
        }
        if (!torn) delete e.solver;
    } catch (...) {
    }
#if defined(__SANITIZE_ADDRESS__)
    if (torn && e.solver) __lsan_ignore_object(e.solver);  // kept on purpose (see above): not a leak to report
#endif
    delete e.counter;
    delete e.poll;
    delete &e;
}

CompanionStatistics complete_statistics(const CompanionEngine* engine) {
    if (!engine) return {};
    const Engine& e = *engineOf(engine);
    return {e.solveCalls, e.conflictsUsed, e.numCores, e.lowerBound};
}

void complete_failAtSolveCall(CompanionEngine* engine, uint64_t n) { engineOf(engine)->failAtCall = n; }
void complete_failAtConflict(CompanionEngine* engine, uint64_t n) { engineOf(engine)->failAtConflict = n; }

}  // namespace Lorvane
