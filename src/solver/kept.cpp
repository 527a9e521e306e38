// The kept SAT side in a solve (see solver/kept.h).
#include "solver/kept.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "model/clock.h"
#include "sat/resident.h"
#include "solver/frontend.h"

namespace Lorvane {

namespace {

bool stopRequested(void* data) { return solver_stopRequested(static_cast<LorvaneSolver*>(data)); }

void say(const LorvaneSolver* s, const std::string& line) {
    if (s->log) s->log(s->logData, line.c_str());
}

// Instances from this size on (variables and clauses) are left to the
// search: loading a second copy into CaDiCaL and releasing it when it does
// not answer would cost seconds before the search's first result (an
// instance of 600000 clauses loaded and was proven in about 1 s).
constexpr uint64_t kKeptMaxSize = 2000000;

// Nor from this many soft clauses on: each call assumes them all, and
// CaDiCaL's set-up of a call with 3 * 10^5 assumptions takes about 0.1 s
// without a poll (the stop waits that long), where such instances are the
// local search's.
constexpr uint64_t kKeptMaxSoft = 20000;

// A first solve with a deadline wants results all along: on an instance
// from this size on, loading the kept side and an attempt that does not
// answer would delay the search's first result several times over (0.05 s
// against 0.5 s on weighted instances of 300000 clauses), so the kept side
// waits for a second solve.
constexpr uint64_t kKeptFirstSolveSize = 100000;

// An instance the kept side is made for.
bool keptFits(const WCNF* w) {
    return w->numVariables + w->numClauses < kKeptMaxSize && w->numClauses - w->numHardClauses <= kKeptMaxSoft;
}

// Only a solver of the C interface solves more than once, and the kept side
// is a SAT side: the companion on, one search (a portfolio's workers have
// their own). A solve limited by tries or flips is the command line's run
// of the same seed and limits, as reproducible as it (the kept side's time
// budget is not).
bool keptApplies(const LorvaneSolver* s) {
    if (s->settings.maxTries != UINT64_MAX || s->settings.maxFlipsGiven) return false;
    const uint64_t size = s->work->numVariables + s->work->numClauses;
    if (s->settings.timeLimit > 0 && s->solvesBegun <= 1 && size >= kKeptFirstSolveSize) return false;
    return s->settings.keepSat && s->settings.complete && s->settings.threads <= 1 && !s->settings.portfolio &&
           !s->keptOff && keptFits(s->work);
}

void turnOff(LorvaneSolver* s, const char* why) {
    solver_dropKept(s);
    s->keptOff = true;
    say(s, std::string("kept SAT side off: ") + why);
}

bool feed(LorvaneSolver* s, const Literal* literals, uint64_t n, uint64_t weight) {
    if (resident_addClause(s->resident, literals, n, weight)) return true;
    turnOff(s, "out of memory");
    return false;
}

// Hands the kept side the clauses it does not hold yet: the base's, then the
// added ones. False when it cannot answer this solve (a stop request while
// it loads, which the next solve resumes, or it is off).
bool catchUp(LorvaneSolver* s) {
    if (s->resident && s->keptBase != s->base) solver_dropKept(s);
    if (!s->resident) {
        s->resident = resident_new();
        if (!s->resident) {
            turnOff(s, "out of memory");
            return false;
        }
        s->keptBase = s->base;
        s->keptBaseClauses = s->keptAdded = 0;
    }
    uint64_t fed = 0;
    auto polled = [&]() { return (++fed & 4095) == 0 && solver_stopRequested(s); };
    if (const WCNF* base = s->base) {
        for (; s->keptBaseClauses < base->numClauses; ++s->keptBaseClauses) {
            if (polled()) return false;  // before the clause, which then counts as held
            const Clause& c = base->clauses[s->keptBaseClauses];
            if (!feed(s, c.literals, c.numLiterals, c.weight)) return false;
        }
    }
    const ClauseList& added = s->added;
    for (; s->keptAdded < added.weights.size(); ++s->keptAdded) {
        if (polled()) return false;
        const uint64_t from = s->keptAdded ? added.ends[s->keptAdded - 1] : 0;
        if (!feed(s, added.literals.data() + from, added.ends[s->keptAdded] - from, added.weights[s->keptAdded]))
            return false;
    }
    return true;
}

// Budgets in conflicts. A side made afresh gets at least kKeptConflicts;
// one that carries earlier solves' cores gets a small share first: cores
// found solve after solve, each against the clauses of its own solve, can
// make a reformulation that CaDiCaL finds far harder than a fresh one of the
// final clauses (70 solves adding clauses: up to 10^4 conflicts a solve kept,
// a few dozen afresh), so when that share does not answer, the side is made
// afresh. A side made afresh that does not answer either is released (the
// search needs the memory) and leaves the next solves to the search, for
// 1, 3, 7, ... 63 solves.
constexpr uint64_t kKeptConflicts = 10000;
constexpr uint64_t kReuseConflicts = 200;
constexpr unsigned kMaxBackOff = 6;

// And in time (its loading aside). A solve without a deadline wants a
// proof: a second and 10 us per variable and clause (an extension instance
// of 600000 clauses took 1 to 2 s to a proof, where the search took 20 s;
// the conflicts bound what fails). One with a deadline wants results all
// along: a twentieth of its time, at most a quarter of a second (10^4
// conflicts took over 5 s on weighted instances of 300000 clauses, which
// the search alone improves from its first 0.1 s), and on a first solve a
// fiftieth, at most 0.05 s (the local search's first result on instances of
// 10^4 clauses comes within 10 ms; some of them the kept side proves in
// 20 ms).
constexpr double kKeptSeconds = 1.0;
constexpr double kKeptSecondsPerSize = 1e-5;
constexpr double kKeptShareOfLimit = 0.05;
constexpr double kKeptSecondsWithLimit = 0.25;
constexpr double kFirstShareOfLimit = 0.02;
constexpr double kFirstSecondsWithLimit = 0.05;

double keptSeconds(const LorvaneSolver* s) {
    if (s->settings.timeLimit <= 0)
        return kKeptSeconds + kKeptSecondsPerSize * static_cast<double>(s->work->numVariables + s->work->numClauses);
    const bool first = s->solvesBegun <= 1;
    const double share = s->settings.timeLimit * (first ? kFirstShareOfLimit : kKeptShareOfLimit);
    const double most = first ? kFirstSecondsWithLimit : kKeptSecondsWithLimit;
    return share < most ? share : most;
}

// A model of cost `cost` as the result: proven optimal, or only feasible.
void store(LorvaneSolver* s, uint8_t* model, Cost cost, bool proven) {
    s->result.assignment = model;
    s->result.cost = cost;
    s->result.status = cost == 0 ? 0 : proven ? 4 : 1;
    s->status = s->result.status == 1 ? LORVANE_SATISFIABLE : LORVANE_OPTIMUM;
    s->numVariables = s->work->numVariables;
    s->bestSeconds = secondsSince(s->start);
    solver_noteStore(s, &s->result);
}

// One attempt within `conflicts`; the model is read into a buffer of the
// instance's width.
ResidentOutcome attempt(LorvaneSolver* s, uint64_t conflicts, double seconds, bool modelFirst, uint8_t* model) {
    ResidentRun run = {};
    run.modelFirst = modelFirst;
    run.timeBudgetNs = seconds > 0 ? static_cast<uint64_t>(seconds * 1e9) : 1;
    run.assumptions = s->solveAssumptions.data();
    run.numAssumptions = s->solveAssumptions.size();
    run.conflicts = conflicts;
    run.stopRequested = stopRequested;
    run.stopData = s;
    run.log = s->log;
    run.logData = s->logData;
    return resident_solve(s->resident, &run, s->work->numVariables, model);
}

// Takes an attempt's answer into the result; false when it gave none.
bool take(LorvaneSolver* s, const ResidentOutcome& out, bool modelRead, uint8_t*& model) {
    if (out.answer == ResidentAnswer::optimum) {
        // Its model must cost its bound, on the instance as the search sees it
        // (the assumptions as units): an answer is taken only when checked.
        Cost cost = 0;
        if (!solver_costOf(s, model, &cost) || cost != out.lowerBound) {
            turnOff(s, "its model does not cost its bound");
            return false;
        }
        store(s, model, cost, true);
        model = nullptr;
    } else if (out.answer == ResidentAnswer::unsatisfiable) {
        s->result = {3, kNoCost, nullptr};
        s->status = LORVANE_UNSATISFIABLE;
    } else if (out.answer == ResidentAnswer::open && out.stopped && (out.modelRead || modelRead)) {
        // Stopped before a proof: the last model it found is the solve's
        // result, as the search's first one would have been (the stop holds
        // for the rest of the solve, so the search would store nothing).
        Cost cost = 0;
        if (!solver_costOf(s, model, &cost)) {
            turnOff(s, "its model falsifies a hard clause");
            return false;
        }
        store(s, model, cost, false);
        model = nullptr;
    } else {
        if (out.answer == ResidentAnswer::failed) turnOff(s, "out of memory");
        return false;
    }
    s->companionStatistics = {};
    s->companionStatistics.solveCalls = out.calls;
    s->companionStatistics.conflicts = out.conflicts;
    s->companionStatistics.cores = out.cores;
    s->companionStatistics.lowerBound = out.lowerBound;
    s->seconds = secondsSince(s->start);
    return true;
}

}  // namespace

bool solver_answerKept(LorvaneSolver* s) {
    if (s->resident && !keptFits(s->work)) solver_dropKept(s);  // grown past it
    if (!keptApplies(s)) return false;
    if (s->keptSkip > 0) {
        --s->keptSkip;
        return false;
    }
    if (!catchUp(s)) return false;
    timespec begun;
    clock_gettime(CLOCK_MONOTONIC, &begun);
    const double seconds = keptSeconds(s);
    const uint64_t n = s->work->numVariables;
    uint8_t* model = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!model) return false;
    bool answered = false;
    bool stopped = false;  // seen once: the search's first poll asks again
    bool modelRead = false;  // the buffer holds a model of this solve's instance
    if (resident_cores(s->resident) > 0) {
        const ResidentOutcome out = attempt(s, kReuseConflicts + s->keptFreshConflicts / 2, seconds, true, model);
        modelRead = out.modelRead;
        answered = take(s, out, modelRead, model);
        stopped = out.stopped;
        if (!answered && out.answer == ResidentAnswer::open && !stopped) solver_dropKept(s);
    }
    if (!answered && !s->keptOff && !stopped && (s->resident || catchUp(s))) {
        const ResidentOutcome out = attempt(s, kKeptConflicts, seconds - secondsSince(begun), !modelRead, model);
        answered = take(s, out, modelRead, model);
        if (answered) {
            s->keptFreshConflicts = out.conflicts;
            s->keptBackOff = 0;
        } else if (out.answer == ResidentAnswer::open && !out.stopped) {
            solver_dropKept(s);
            if (s->keptBackOff < kMaxBackOff) ++s->keptBackOff;
            s->keptSkip = (1u << s->keptBackOff) - 1;
        }
    }
    std::free(model);
    return answered;
}

void solver_dropKept(LorvaneSolver* s) {
    resident_free(s->resident);
    s->resident = nullptr;
    s->keptBase = nullptr;
    s->keptBaseClauses = s->keptAdded = 0;
}

}  // namespace Lorvane
