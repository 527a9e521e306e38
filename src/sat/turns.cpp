// The SAT-based companion search (-c), the layer's public side (see
// sat/companion.h): an engine's life, and the turns it takes with the local
// search: each slice's budget of work as a share of the flips just made, the
// shares moved towards the side that made progress, and the switch that
// turns the SAT side off when it fails. It may use every unit of src/sat/.
#include "sat/companion.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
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
constexpr uint64_t kMinTimeSlice = 2048;  // flips of a turn in time at least: two polls of a stop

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

// ---- Turns in time ----

// A round (one turn of each side) lasts kRoundNs and kRoundNsPerClause per
// clause more: every call costs passes over the instance (the stored
// assignment's cost, the phases, the local search's restart from a model).
constexpr uint64_t kRoundNs = 40000000;
constexpr uint64_t kRoundNsPerClause = 40;
// Each side gets at least a fifth of the time, except that until the local
// search has stored its first result the SAT side gets an eighth: that first
// result comes no later than about 1.14 times as late as it would alone.
constexpr uint32_t kFloorPermille = 200;
constexpr uint32_t kFirstPermille = 125;
// Loading the instance into CaDiCaL, per literal (and per clause): before
// the local search's first result the loading waits until the SAT side's
// share has earned that much (measured: maxcut-w-3m, 3M clauses of 2 and 1
// literals, in about 3.8 s, its set-up for duplicates included); after it,
// until it has earned a quarter of it, and the local search's turns repay
// the rest. Once the local search is done, the loading must fit in what is
// left of the SAT side's time: otherwise the SAT side never starts.
constexpr uint64_t kLoadNsPerLiteral = 400;
// Progress is measured over the last seconds of the run: the events and the
// time of each side lose half their weight every kHalfLifeNs.
constexpr double kHalfLifeNs = 10e9;
// Before either side has done anything (and long after), each side counts
// as having made this many events in a second: with no progress on either
// side the SAT side's share tends to 0.4.
constexpr double kLsPrior = 0.3, kSatPrior = 0.2;
constexpr uint64_t kShareSayNs = 5000000000;  // -v: the shares so far every 5 s

// A limited run's SAT side may take kCapShare times the local search's
// time and kCapSlackNs more: the first turns of a small instance (its
// loading, a proof in a few calls) take milliseconds that no flips have yet
// paid for. Not twice: beside the SAT side the local search's own turns run
// slower than alone (its memory out of the caches, restarts from the SAT
// side's models), and the bound is against the run without the SAT side
// (with twice, maxksat-w3h-300k took 3.0 to 3.5 times as long).
constexpr double kCapShare = 1.5;
constexpr uint64_t kCapSlackNs = 100000000;

uint64_t roundNs(const WCNF* wcnf) { return kRoundNs + kRoundNsPerClause * wcnf->numClauses; }

// The instance's literals and clauses; a stop request cuts the count short
// (the run then ends before the loading it estimates).
uint64_t literalsOf(Engine& e, const WCNF* wcnf) {
    uint64_t n = 0;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        if ((c & 65535) == 65535 && stopSeen(e)) break;
        n += wcnf->clauses[c].numLiterals + 1;
    }
    return n;
}

// What a flip counts for under the work measure: a flip of a variable in
// very many clauses costs as much as many flips elsewhere (6 variables in
// 275000 clauses: about a thousand flips a second, so that a turn of 100000
// flips kept the SAT side from its first turn for good). Beyond
// kFlipOccurrences occurrences per variable on average, a flip counts for
// the ratio; nothing changes below it.
constexpr uint64_t kFlipOccurrences = 64;

uint64_t flipWeightOf(const WCNF* wcnf) {
    uint64_t occurrences = 0;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) occurrences += wcnf->clauses[c].numLiterals;
    uint64_t perVariable = wcnf->numVariables == 0 ? 0 : occurrences / wcnf->numVariables;
    return perVariable > kFlipOccurrences ? perVariable / kFlipOccurrences : 1;
}

// The local search's next turn in flips: its share in flips of weight 1.
uint64_t lsTurn(const Engine& e) {
    const uint64_t weight = e.flipWeight != 0 ? e.flipWeight : 1;  // 0: not weighed yet
    return e.lsSlice / weight != 0 ? e.lsSlice / weight : 1;
}

void sayShares(Engine& e, uint64_t now, bool always) {
    if (!e.settings.log || e.lsNs + e.satNs == 0 || (!always && now - e.lastShareSay < kShareSayNs)) return;
    e.lastShareSay = now;
    double all = static_cast<double>(e.lsNs + e.satNs);
    double sat = all > 0 ? 100.0 * static_cast<double>(e.satNs) / all : 0.0;
    say(e, "time so far: local search %.2f s (%.1f%%), SAT side %.2f s (%.1f%%); SAT share now %.1f%%",
        static_cast<double>(e.lsNs) / 1e9, 100.0 - sat, static_cast<double>(e.satNs) / 1e9, sat,
        e.satPermille / 10.0);
}

// The SAT side's share of the next rounds from what each side achieved per
// second of its turns lately, between the floors.
void steerShare(Engine& e, const Result* result) {
    if (!stored(result->status)) {
        e.satPermille = kFirstPermille;
        return;
    }
    // While the check for cost 0 is open on an instance without hard
    // clauses (a SAT problem, where CDCL is strong), the SAT side keeps at
    // least half, up to the check's own limit: with a fifth, four
    // satisfiable CNFs that the SAT side alone solves within 60 s were not
    // (with half, two of them were).
    uint32_t floor = kFloorPermille;
    if (e.loaded && e.wcnf->numHardClauses == 0 && !e.zeroDone &&
        e.lowerBound == e.constant && e.zeroWork < zeroMaxWork(e))
        floor = 500;
    double ls = (e.lsGain + kLsPrior) / (e.lsSpent / 1e9 + 1.0);
    double sat = (e.satGain + kSatPrior) / (e.satSpent / 1e9 + 1.0);
    double p = 1000.0 * sat / (ls + sat);
    if (p < floor) p = floor;
    if (p > 1000 - kFloorPermille) p = 1000 - kFloorPermille;
    e.satPermille = static_cast<uint32_t>(p);
}

void decay(Engine& e, uint64_t span) {
    double keep = std::exp2(-static_cast<double>(span) / kHalfLifeNs);
    e.lsGain *= keep;
    e.lsSpent *= keep;
    e.satGain *= keep;
    e.satSpent *= keep;
}

// Flips for a turn of `ns` at the rate measured.
uint64_t flipsFor(const Engine& e, uint64_t ns) {
    if (e.flipsPerMs == 0) return kFirstLsSlice;
    Weight flips = static_cast<Weight>(e.flipsPerMs) * (ns / 1000000 + 1);
    if (flips > kMaxSlice) return kMaxSlice;
    return flips < kMinTimeSlice ? kMinTimeSlice : static_cast<uint64_t>(flips);
}

// The stored costs the lower bound proves optimal.
Weight proofAt(const Engine& e) { return e.lowerBound; }

uint64_t halve(uint64_t x, uint64_t floor) { return x / 2 < floor ? floor : x / 2; }

uint64_t grow(uint64_t x, uint64_t num, uint64_t den) {
    uint64_t y = x / den * num + x % den * num / den;
    return y > kMaxSlice || y < x ? kMaxSlice : y;
}

// The opaque handle is the engine itself.
Engine* engineOf(CompanionEngine* handle) { return reinterpret_cast<Engine*>(handle); }
const Engine* engineOf(const CompanionEngine* handle) { return reinterpret_cast<const Engine*>(handle); }

// One turn of the SAT side within `budget` units: its steps, then what it
// tells the driver. *satProgress: a better model or a bound that closes a
// sixteenth of the gap to the best cost.
uint32_t satTurn(Engine& e, const Result* result, uint64_t budget, CompanionCall* call, bool* satProgress) {
    uint64_t before = e.counter->count;
    Weight boundBefore = e.lowerBound;
    Weight gapBefore = stored(e.seenStatus) && e.upperBound > e.lowerBound ? e.upperBound - e.lowerBound : 0;
    // Even without a budget it checks the proof: the stored cost or the
    // bound may have changed since the last call.
    uint64_t work = 0;
    uint32_t verdict = runSat(e, result, budget, satProgress, &work);
    // The solution-improving strategy's phase is over without a proof: the
    // core-guided search takes over.
    if (e.linearOnly && e.linearOff && e.stage != Stage::done) e.linearOnly = false;
    e.workUsed += work;
    call->idle = verdict == companionGoOn && e.stage == Stage::done;
    // A higher bound is progress when it closes a sixteenth of the gap
    // to the best cost (or when there is no best cost yet): on large
    // instances far from any proof, bounds alone earn no larger share.
    if (e.lowerBound > boundBefore && (gapBefore == 0 || e.lowerBound - boundBefore >= gapBefore / 16))
        *satProgress = true;
    e.conflictsUsed += e.counter->count - before;
    e.lastCost = verdict == companionModel ? e.modelCost : result->cost;
    if (verdict == companionUnsat) say(e, "the hard clauses are unsatisfiable");
    sayProgress(e);
    if (verdict == companionOptimum) say(e, "optimum %s proven", toText(e.upperBound).c_str());
    call->proofAt = proofAt(e);
    return verdict;
}

// A slice with turns in time. The local search's turn just ended: its time
// earns the SAT side its share of it; the SAT side then takes what it has
// earned (the loading and the first call included, so none of them is a
// block the local search waits behind beyond its share), and the next turn
// of the local search is as many flips as its share of a round takes at the
// rate measured.
uint32_t timedSlice(Engine& e, WCNF* wcnf, const Result* result, CompanionCall* call) {
    uint64_t now = nowNs();
    if (e.turnEnd != 0) {
        uint64_t span = now - e.turnEnd;
        e.lsNs += span;
        e.lsSpent += static_cast<double>(span);
        decay(e, span);
        if (call->flips != 0 && span != 0) {
            uint64_t rate = static_cast<uint64_t>(static_cast<double>(call->flips) * 1e6 / static_cast<double>(span));
            e.flipsPerMs = e.flipsPerMs == 0 ? rate : (e.flipsPerMs + rate) / 2;
        }
        if (!call->final && !call->alone) {
            int64_t earned = static_cast<int64_t>(static_cast<double>(span) * e.satPermille / (1000.0 - e.satPermille));
            e.satAllowance += earned;
        }
    }
    if (stored(result->status) && result->cost < e.lastCost) e.lsGain += 1.0;
    e.lastCost = result->cost;
    // Earned time is kept up to one turn's worth (the loading's excepted):
    // a side that did not take its turn does not hoard it.
    int64_t turn = static_cast<int64_t>(roundNs(wcnf) * e.satPermille / 1000);
    uint64_t budgetNs = 0;
    if (call->alone) {
        budgetNs = kAloneSlice * kNsPerUnit;
    } else if (call->final) {
        // The local search is done: the SAT side goes on until its time in
        // all reaches twice the local search's, so a limited run takes at
        // most about three times as long as without it.
        budgetNs = 2 * e.lsNs > e.satNs ? 2 * e.lsNs - e.satNs : 0;
    } else {
        if (e.loaded && e.satAllowance > turn) e.satAllowance = turn;
        budgetNs = e.satAllowance > 0 ? static_cast<uint64_t>(e.satAllowance) : 0;
    }
    uint32_t verdict = companionGoOn;
    bool satProgress = false;
    uint64_t satStart = now;
    if (!e.loaded) {
        // The loading waits until the SAT side's share has earned it (or
        // there is no local search to wait for).
        if (e.loadCostNs == 0) e.loadCostNs = kLoadNsPerLiteral * literalsOf(e, wcnf);
        uint64_t due = stored(result->status) && !call->final ? e.loadCostNs / 4 : e.loadCostNs;
        if (call->alone || budgetNs >= due) {
            load(e, wcnf);
            if (!e.loaded) {
                // A stop request came during the loading: the run ends.
                e.on = false;
                call->idle = true;
            }
            now = nowNs();
            if (budgetNs > now - satStart) budgetNs -= now - satStart; else budgetNs = 0;
            if (!call->alone && !call->final) budgetNs = 0;  // the loading was this turn
        }
    }
    if (e.loaded && e.on) {
        uint64_t hardenedBefore = e.numHardened, coresBefore = e.numCores;
        verdict = satTurn(e, result, budgetNs / kNsPerUnit, call, &satProgress);
        if (satProgress) e.satGain += 1.0;
        if (e.numCores != coresBefore) e.satGain += 0.5;
        if (e.numHardened != hardenedBefore) e.satGain += 0.5;
    }
    uint64_t end = nowNs();
    uint64_t satSpan = end - satStart;
    e.satNs += satSpan;
    e.satSpent += static_cast<double>(satSpan);
    if (!call->final && !call->alone) e.satAllowance -= static_cast<int64_t>(satSpan);
    steerShare(e, result);
    sayShares(e, end, false);
    // The local search's next turn: its share of a round, and longer while
    // the SAT side owes time.
    uint64_t lsNsNext = roundNs(wcnf) * (1000 - e.satPermille) / 1000;
    if (e.satAllowance < 0) {
        uint64_t repay = static_cast<uint64_t>(-e.satAllowance) * (1000 - e.satPermille) / e.satPermille;
        if (repay > lsNsNext) lsNsNext = repay;
    }
    call->nextSlice = flipsFor(e, lsNsNext);
    if (verdict != companionModel && e.loaded) call->proofAt = proofAt(e);
    e.turnEnd = nowNs();
    return verdict;
}

// A slice with the work measure: the SAT side's work in all stays within
// twice the flips' worth (flipsPerWork flips a unit), its share of each
// round steered by which side made progress.
uint32_t workSlice(Engine& e, WCNF* wcnf, const Result* result, CompanionCall* call) {
    if (e.flipWeight == 0) e.flipWeight = flipWeightOf(wcnf);
    const uint64_t flips = call->flips * e.flipWeight;
    e.flipsSeen += flips;
    // The work the flips so far allow the SAT side in all: twice theirs
    // at flipsPerWork flips a unit, so that a limited run takes at most
    // about three times as long as without it.
    uint64_t fpw = kFlipsPerWork * (1 + (wcnf->numVariables + wcnf->numClauses) / kWorkSize);
    uint64_t allowed = e.flipsSeen / fpw * 2;
    if (!e.loaded) {
        // The loading is work too (its estimate in units): it waits until
        // the flips allow it.
        if (e.loadCostNs == 0) e.loadCostNs = kLoadNsPerLiteral * literalsOf(e, wcnf);
        uint64_t loadUnits = e.loadCostNs / kNsPerUnit;
        if (!call->alone && allowed < e.workUsed + loadUnits) {
            call->nextSlice = lsTurn(e);
            return companionGoOn;
        }
        e.workUsed += loadUnits;
        load(e, wcnf);
        if (!e.loaded) {
            // A stop request came during the loading: the run ends.
            e.on = false;
            call->idle = true;
            return companionGoOn;
        }
    }
    call->nextSlice = lsTurn(e);
    bool lsProgress = stored(result->status) && result->cost < e.lastCost;
    // The SAT side's work this round is a share of the flips the local
    // search just made, at flipsPerWork flips to a unit of work; the
    // share stays between a sixth and six times the flips, so each side
    // gets at least a seventh of every round whatever either achieves.
    uint64_t budget = kFirstSatSlice;  // before the local search has flipped
    if (flips != 0) {
        Weight share = static_cast<Weight>(flips / e.flipsPerWork) * e.satShare / kShareOne;
        uint64_t target = share > kMaxSlice ? kMaxSlice : static_cast<uint64_t>(share);
        uint64_t floor = 4 * e.callCharge > kMinSatSlice ? 4 * e.callCharge : kMinSatSlice;
        budget = target > floor ? target : floor;
    }
    // The SAT side's work in all, charges and the loading included,
    // stays within twice the flips made at flipsPerWork flips a unit (a
    // unit takes about as long as that many flips); once the local
    // search is done it goes on up to there.
    uint64_t left = allowed > e.workUsed ? allowed - e.workUsed : 0;
    if (call->final || budget > left) budget = left;
    if (call->alone) budget = kAloneSlice;
    bool satProgress = false;
    uint32_t verdict = satTurn(e, result, budget, call, &satProgress);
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
    call->nextSlice = lsTurn(e);
    call->proofAt = proofAt(e);
    return verdict;
}

// A slice of a run limited by tries and flips: the work measure's, with the
// SAT side's time in all held within kCapShare times the local search's and
// kCapSlackNs (the clock of each side's turns, the loading included). A
// conflict took up to 37 times the flips' worth that the measure counts
// for it (simon-s03-w08-15, 850 us each), which left such a run 9.6 times
// as long as without the SAT side. Where the cap binds, what the SAT side
// does, and so the answer, depends on the machine's speed: the solver takes
// it only for runs without a seed.
uint32_t cappedSlice(Engine& e, WCNF* wcnf, const Result* result, CompanionCall* call) {
    uint64_t now = nowNs();
    if (e.turnEnd != 0) e.lsNs += now - e.turnEnd;
    uint64_t allowedNs = static_cast<uint64_t>(kCapShare * static_cast<double>(e.lsNs)) + kCapSlackNs;
    uint32_t verdict = companionGoOn;
    if (e.satNs < allowedNs) {
        e.capDeadline = now + (allowedNs - e.satNs);
        verdict = workSlice(e, wcnf, result, call);
        e.capDeadline = 0;
    } else {
        // Its time is spent: the local search's turns earn it more.
        call->nextSlice = lsTurn(e);
        call->idle = call->final;
        if (e.loaded) call->proofAt = proofAt(e);
    }
    uint64_t end = nowNs();
    e.satNs += end - now;
    e.turnEnd = end;
    return verdict;
}

}  // namespace

void switchOff(Engine& e, const char* why) {
    e.on = false;
    e.failed = true;
    say(e, "the SAT side failed (%s) and is off; the local search goes on", why);
    // What CaDiCaL holds after a failure is not trusted: it is never called
    // again, only deleted at the end (or kept, when torn).
}

CompanionEngine* complete_begin(const CompanionSettings* settings) {
    Engine* e = new (std::nothrow) Engine();
    if (!e) return nullptr;
    e->on = true;
    e->settings = *settings;
    e->lsSlice = kFirstLsSlice;
    e->satShare = kShareOne;
    e->seenStatus = UINT32_MAX;
    e->lastCost = kNoCost;
    e->satPermille = kFirstPermille;
    e->linearOnly = settings->solutionImproving;
    return reinterpret_cast<CompanionEngine*>(e);
}

uint32_t complete_slice(void* engine, WCNF* wcnf, const Result* result, CompanionCall* call) {
    Engine& e = *engineOf(static_cast<CompanionEngine*>(engine));
    call->nextSlice = UINT64_MAX;
    call->idle = !e.on;
    if (!e.on) return companionGoOn;
    if (e.viewClauses == 0) e.viewClauses = wcnf->numClauses;
    try {
        if (e.settings.timeTurns) return timedSlice(e, wcnf, result, call);
        if (e.settings.capTime && !call->alone) return cappedSlice(e, wcnf, result, call);
        return workSlice(e, wcnf, result, call);
    } catch (const std::exception& failure) {
        switchOff(e, failure.what());
    } catch (...) {
        switchOff(e, "unknown failure");
    }
    call->idle = true;
    return companionGoOn;
}

void complete_close(CompanionEngine* engine) {
    if (!engine) return;
    Engine& e = *engineOf(engine);
    if (e.closed) return;
    e.closed = true;
    if (e.loaded) {
        say(e, "%llu solver calls, %llu conflicts, %llu cores, lower bound %s",
            static_cast<unsigned long long>(e.solveCalls), static_cast<unsigned long long>(e.conflictsUsed),
            static_cast<unsigned long long>(e.numCores), toText(e.lowerBound).c_str());
        if (e.poll)
            say(e, "%llu polls of a stop inside CaDiCaL, the longest gap between two %.3f ms",
                static_cast<unsigned long long>(e.poll->polls), static_cast<double>(e.poll->worstGap) / 1e6);
    }
    if (e.settings.timeTurns && e.settings.log) sayShares(e, nowNs(), true);
    e.settings.log = nullptr;
    e.settings.stopRequested = nullptr;
    if (e.poll) e.poll->stopRequested = nullptr;
}

void complete_end(CompanionEngine* engine) {
    if (!engine) return;
    complete_close(engine);
    Engine& e = *engineOf(engine);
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
