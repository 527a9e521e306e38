// The thread portfolio. See portfolio.h.
//
// The instance is read, simplified and put in the search's clause order
// once; the workers share it read-only. What a search writes into an
// instance (the assignment in Variable.value, and numClauses narrowed for
// the hard phase) goes into a view of each worker's own: a copy of the WCNF
// record with a variable array of its own, whose occurrence lists are the
// shared ones. So each worker costs its working block, its variable records
// and its own best assignment, and two snapshots of it.
//
// Sharing never makes a worker wait for a copy: a worker copies its best
// into a snapshot buffer of its own outside the lock, and under the lock
// (held for a compare and a pointer) the shared best comes to point at that
// buffer. Others copy from it, outside the lock too, only when a try
// starts. A worker's store itself copies nothing: its snapshot follows at
// the first poll once enough flips have passed since the last one.

#include "solver/portfolio.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "model/clock.h"
#include "model/memory.h"

namespace Lorvane {

// A snapshot buffer of numVariables bytes. Invariant (under the view's
// lock): the buffer the shared best points at, and one with readers, is
// never written; only its owner writes a buffer, and only its owner makes
// the shared best point at it.
struct Snapshot {
    uint8_t* assignment = nullptr;
    std::atomic<unsigned> readers{0};  // copies from it in progress
};

namespace {
struct Worker;
}

struct PortfolioBoard {
    const PortfolioView* view;
    // The solver's own buffer (offers[0]), which the shared best points at
    // before and after the run, and a second one: offers from outside go
    // into whichever is free.
    Snapshot offers[2];
    Snapshot* current = nullptr;  // the one the shared best points at, under the lock
    uint64_t snapshotFlips = kPollFlips;  // flips of a worker between two of its snapshots
    Worker* workers = nullptr;  // those set up, for the counters of a report mid-run
    unsigned ready = 0;
    // Set by whichever thread first sees a reason to end; the workers poll
    // only this (and the interrupt), never the terminate callback or the
    // clock, which the calling thread polls for them.
    std::atomic<bool> stop{false};
    // Local-search workers still running, plus one while the calling thread
    // is still starting them.
    std::atomic<unsigned> searching{1};
    // A local-search worker started and searches (not with a flip limit of
    // 0): only then does the companion's time follow theirs.
    std::atomic<bool> localSearchRan{false};
    // They have all ended by their limits: the companion goes on for as
    // long again as they ran, then ends too.
    std::atomic<bool> searchDone{false};
    std::atomic<double> doneAt{0};  // seconds from the start of the solve
    std::atomic<unsigned> ended{0};   // threads whose search has returned
    // The highest bound any SAT worker proved, under the view's lock: no
    // assignment costs less than it, except perhaps one that costs at least
    // what was stored when that worker hardened, which the shared best
    // never exceeds. So a shared best of at most this cost is optimal,
    // whichever worker found it.
    Cost provenBound = 0;
    // The soft clauses the SAT workers hardened, under the lock: each
    // holds in every assignment cheaper than its entry (see
    // complete_exportHardened); hardVersion counts the rises.
    std::vector<Cost> hardBelow;
    uint64_t hardVersion = 0;
    unsigned sats = 0;  // SAT workers set up: with one, nothing to share among them
    std::mutex logLock;  // the SAT workers' progress lines go out one at a time
};

namespace {

using Shared = PortfolioBoard;

void markSearchDone(Shared* shared) {
    shared->doneAt.store(secondsSince(*shared->view->start), std::memory_order_relaxed);
    shared->searchDone.store(true, std::memory_order_release);
}

// A local-search worker (or the calling thread's hold) is done with.
void leaveSearch(Shared* shared) {
    if (shared->searching.fetch_sub(1) == 1 && shared->localSearchRan.load(std::memory_order_relaxed))
        markSearchDone(shared);
}

struct Worker {
    Shared* shared = nullptr;
    bool runsCompanion = false;
    // Runs on the thread that called the solve, which alone calls the
    // terminate callback: the header promises it there.
    bool onCaller = false;
    // Starts its tries from the shared best when that is better than its
    // own: half of the local-search workers do, the other half keep to their
    // own walks (measured: the mix beat both all and none on 4 threads).
    bool adopts = false;
    WCNF view = {};
    uint8_t* block = nullptr;
    Result result = {2, kNoCost, nullptr};
    SearchContext context = {};
    Params params = {};
    CompanionEngine* companion = nullptr;
    // The shared hardenings as it last took them in: their version and its
    // stored cost then.
    uint64_t hardSeen = 0;
    Cost hardCost = kNoCost;
    std::vector<Cost> hardTaken;  // the copy it took in
    SolveStatistics told = {};  // the counters as last added to the solver's live sums
    Snapshot snapshots[2];
    // Its counters as it last told them, for the lines of a report made
    // while it runs.
    std::atomic<uint64_t> toldTries{0};
    std::atomic<uint64_t> toldFlips{0};
    std::atomic<uint64_t> toldHardFlips{0};
    bool unshared = false;        // its own result is better than its last snapshot
    uint64_t flipsAtSnapshot = 0;
    // Memory the starting thread hands over, freed first thing in the new
    // thread so that its thread-local data can be had.
    void* reserve = nullptr;
};

constexpr size_t kThreadReserve = 64 * 1024;

// Adds what the worker counted since it last told.
void tellCounters(Worker* w) {
    const PortfolioView* v = w->shared->view;
    const SolveStatistics& now = w->context.statistics;
    v->liveTries->fetch_add(now.tries - w->told.tries, std::memory_order_relaxed);
    v->liveFlips->fetch_add(now.flips - w->told.flips, std::memory_order_relaxed);
    v->liveHardFlips->fetch_add(now.hardFlips - w->told.hardFlips, std::memory_order_relaxed);
    w->told = now;
    w->toldTries.store(now.tries, std::memory_order_relaxed);
    w->toldFlips.store(now.flips, std::memory_order_relaxed);
    w->toldHardFlips.store(now.hardFlips, std::memory_order_relaxed);
}

uint64_t flipsOf(const Worker* w) { return w->context.statistics.flips + w->context.statistics.hardFlips; }

// Makes the shared best point at the snapshot when it is strictly better;
// under the lock. True when it did.
bool pointAt(Shared* shared, Snapshot* snapshot, Cost cost) {
    Result* best = shared->view->best;
    if (best->status == 3 || (hasAssignment(best) && cost >= best->cost)) return false;
    best->assignment = snapshot->assignment;
    best->cost = cost;
    best->status = cost == 0 ? 0 : 1;
    shared->current = snapshot;
    if (cost != 0 && cost <= shared->provenBound) {
        best->status = 4;
        shared->stop.store(true, std::memory_order_relaxed);
    }
    return true;
}

// A bound a SAT worker proved; under the lock. A shared best it reaches is
// optimal: the run ends.
void noteBound(Shared* shared, Cost bound) {
    if (bound <= shared->provenBound) return;
    shared->provenBound = bound;
    Result* best = shared->view->best;
    if (best->status == 1 && best->cost <= bound) {
        best->status = 4;
        shared->stop.store(true, std::memory_order_relaxed);
    }
}

// A snapshot of the owner's that may be written: not the shared best's and
// not being read; under the lock. Null when both are busy.
Snapshot* freeSnapshot(Shared* shared, Snapshot* snapshots, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (shared->current != &snapshots[i] && snapshots[i].readers.load(std::memory_order_acquire) == 0)
            return &snapshots[i];
    return nullptr;
}

// The worker's best becomes the shared best when it beats it: copied into a
// free snapshot of its own outside the lock; the watchers see it under the
// lock, one publication at a time. When both of its snapshots are busy it
// stays unshared until a later poll.
void share(Worker* w) {
    Shared* shared = w->shared;
    const PortfolioView* v = shared->view;
    Snapshot* target;
    {
        std::lock_guard<std::mutex> lock(*v->lock);
        const Result* best = v->best;
        if (best->status == 3 || (hasAssignment(best) && w->result.cost >= best->cost)) {
            w->unshared = false;
            return;
        }
        target = freeSnapshot(shared, w->snapshots, 2);
        if (!target) return;
    }
    std::memcpy(target->assignment, w->result.assignment, v->numVariables);
    w->flipsAtSnapshot = flipsOf(w);
    w->unshared = false;
    std::lock_guard<std::mutex> lock(*v->lock);
    if (!pointAt(shared, target, w->result.cost)) return;
    v->bestAt->bestTry = w->context.statistics.bestTry;
    v->bestAt->bestFlip = w->context.statistics.bestFlip;
    if (v->noteStore) v->noteStore(v->noteData, v->best);
    if (w->result.cost == 0) shared->stop.store(true, std::memory_order_relaxed);
}

// Shares at once what ends the run or comes seldom (the SAT side's models);
// a local search's bests wait for enough flips.
bool shareDue(const Worker* w) {
    return w->unshared && (w->runsCompanion || w->result.cost == 0 ||
                           flipsOf(w) - w->flipsAtSnapshot >= w->shared->snapshotFlips);
}

void publish(void* data, const Result* result) {
    Worker* w = static_cast<Worker*>(data);
    if (!hasAssignment(result)) return;
    w->unshared = true;
    if (shareDue(w)) share(w);
}

// Before each try: the shared best, when it beats the worker's own; copied
// outside the lock while the snapshot counts this reader.
void adoptShared(void* data, Result* result) {
    Worker* w = static_cast<Worker*>(data);
    if (!w->adopts) return;
    Shared* shared = w->shared;
    const PortfolioView* v = shared->view;
    Snapshot* source;
    Cost cost;
    {
        std::lock_guard<std::mutex> lock(*v->lock);
        const Result* best = v->best;
        if (!hasAssignment(best) || result->status == 3 || (hasAssignment(result) && best->cost >= result->cost))
            return;
        source = shared->current;
        cost = best->cost;
        source->readers.fetch_add(1, std::memory_order_relaxed);
    }
    std::memcpy(result->assignment, source->assignment, v->numVariables);
    source->readers.fetch_sub(1, std::memory_order_release);
    result->cost = cost;
    result->status = cost == 0 ? 0 : 1;
    // Its own better result, if unshared, is gone: nothing of it to share.
    w->unshared = false;
}

// A SAT worker's slice. Before it, the hardenings of the others that hold
// at the stored cost the slice is given; after it, its bound (which the
// other workers' results may reach) and its own hardenings.
uint32_t satSlice(void* data, WCNF* wcnf, const Result* result, CompanionCall* call) {
    Worker* w = static_cast<Worker*>(data);
    Shared* shared = w->shared;
    std::mutex* lock = shared->view->lock;
    if (shared->sats > 1 && hasAssignment(result)) {
        // Copied under the lock, taken in outside it: CaDiCaL's clauses and
        // a progress line are no work for the lock's other holders to wait on.
        bool due = false;
        {
            std::lock_guard<std::mutex> guard(*lock);
            if (!shared->hardBelow.empty() && (w->hardSeen != shared->hardVersion || w->hardCost != result->cost)) {
                try {
                    w->hardTaken = shared->hardBelow;
                    w->hardSeen = shared->hardVersion;
                    w->hardCost = result->cost;
                    due = true;
                } catch (const std::bad_alloc&) {
                    // Without memory for the copy this slice takes none in.
                }
            }
        }
        if (due) complete_importHardened(w->companion, w->hardTaken, result->cost);
    }
    uint32_t verdict = complete_slice(w->companion, wcnf, result, call);
    std::lock_guard<std::mutex> guard(*lock);
    if (call->proofAt != 0) noteBound(shared, call->proofAt);
    if (shared->sats > 1 && complete_exportHardened(w->companion, &shared->hardBelow)) ++shared->hardVersion;
    return verdict;
}

void logLine(void* data, const char* line) {
    Shared* shared = static_cast<Worker*>(data)->shared;
    std::lock_guard<std::mutex> guard(shared->logLock);
    shared->view->log(shared->view->logData, line);
}

bool stopRequested(void* data) {
    Worker* w = static_cast<Worker*>(data);
    tellCounters(w);
    if (shareDue(w)) share(w);
    if (w->shared->stop.load(std::memory_order_relaxed)) return true;
    if (w->runsCompanion && w->shared->searchDone.load(std::memory_order_acquire) &&
        secondsSince(*w->shared->view->start) >= 2 * w->shared->doneAt.load(std::memory_order_relaxed))
        return true;
    const PortfolioView* v = w->shared->view;
    bool stop = w->onCaller ? v->stopRequested(v->stopData) : v->interrupted->load(std::memory_order_relaxed);
    if (!stop) return false;
    w->shared->stop.store(true, std::memory_order_relaxed);
    return true;
}

// What the companion proved about the shared best (the results it was shown
// were the shared best of their time, which never rises).
void takeProof(Worker* w) {
    Result* best = w->shared->view->best;
    std::lock_guard<std::mutex> lock(*w->shared->view->lock);
    if (w->result.status == 4 && hasAssignment(best) && best->cost == w->result.cost) {
        if (best->status == 1) best->status = 4;
        w->shared->stop.store(true, std::memory_order_relaxed);
    }
    if (w->result.status == 3 && best->status == 2) {
        best->status = 3;
        w->shared->stop.store(true, std::memory_order_relaxed);
    }
}

void searchOf(Worker* w);

// Every worker has ended: the shared best goes back into the solver's own
// buffer, from the best of the workers' own results (one whose snapshot was
// busy at its end was never shared).
void bringHome(Shared* shared, Worker* workers, unsigned count) {
    const PortfolioView* v = shared->view;
    std::lock_guard<std::mutex> lock(*v->lock);
    if (v->board) *v->board = nullptr;
    Result* best = v->best;
    Worker* better = nullptr;
    for (unsigned i = 0; i < count; ++i) {
        Worker* w = &workers[i];
        Cost bar = better ? better->result.cost : hasAssignment(best) ? best->cost : kNoCost;
        if (w->unshared && hasAssignment(&w->result) && best->status != 3 && w->result.cost < bar) better = w;
    }
    Snapshot* home = &shared->offers[0];
    if (shared->current != home) std::memcpy(home->assignment, best->assignment, v->numVariables);
    best->assignment = home->assignment;
    shared->current = home;
    if (!better) return;
    std::memcpy(best->assignment, better->result.assignment, v->numVariables);
    best->cost = better->result.cost;
    best->status = best->cost == 0 ? 0 : 1;
    v->bestAt->bestTry = better->context.statistics.bestTry;
    v->bestAt->bestFlip = better->context.statistics.bestFlip;
    if (v->noteStore) v->noteStore(v->noteData, best);
}

void runWorker(Worker* w) {
    // The C++ runtime's thread-local data (loaded with the library by
    // dlopen, as in Python) is allocated at its first use in a thread, and
    // the process dies when that fails: a first exception thrown deep in a
    // search under a memory limit. Used here, it takes the reserve's room.
    std::free(w->reserve);
    w->reserve = nullptr;
    volatile int pending = std::uncaught_exceptions();  // a pure function: kept by the volatile
    (void)pending;
    searchOf(w);
    w->shared->ended.fetch_add(1, std::memory_order_release);
}

void searchOf(Worker* w) {
    lorv_solve(&w->view, &w->params, w->block, w->shared->view->requirements, &w->result, &w->context);
    tellCounters(w);
    if (w->unshared) share(w);
    if (w->runsCompanion) {
        if (w->result.status != 3 && w->result.status != 4) {
            // Its last look at the shared best, without any budget: a
            // bound already reached proves it.
            adoptShared(w, &w->result);
            CompanionCall call = {0, true, false, false, 0, 0};
            uint32_t verdict = satSlice(w, &w->view, &w->result, &call);
            if (verdict == companionOptimum && hasAssignment(&w->result)) w->result.status = 4;
            if (verdict == companionUnsat && w->result.status == 2) w->result.status = 3;
        }
        takeProof(w);
        return;
    }
    // An empty hard clause: every worker finds it at once.
    if (w->result.status == 3) takeProof(w);
    leaveSearch(w->shared);
}

void releaseWorker(Worker* w) {
    complete_end(w->companion);
    w->companion = nullptr;
    std::free(w->block);
    w->block = nullptr;
    std::free(w->view.variables);
    w->view.variables = nullptr;
    std::free(w->result.assignment);
    w->result.assignment = nullptr;
    for (Snapshot& snapshot : w->snapshots) {
        std::free(snapshot.assignment);
        snapshot.assignment = nullptr;
    }
}

// What a worker runs: a local search, or a SAT side of one strategy alone
// on its thread.
struct Role {
    bool sat;
    bool solutionImproving;
    const char* satConfiguration;  // CaDiCaL's, null: its default
    bool heavierWeights;           // a local search whose clause weights grow twice as fast
};

// The SAT workers with -c, the first of them on the first threads: the
// core-guided search always (its cores prove the optima of small
// instances: alone on 2 threads the solution-improving one missed a proof
// that the core-guided one made), the solution-improving one from 4 threads on (on 4 and 8
// threads it took maxksat-u3-3m from 70000 to 58400 at 10 s), and from 16
// threads on each again with CaDiCaL configured otherwise (on 8 threads
// such a third worker cost the 3M-clause instances 5 to 14 % of their
// score, each SAT worker loading its own copy; on 16 threads four scored
// 1.75 and 1.77 against 1.66 for two on 12 generated instances at 10 s).
constexpr Role kSatWorkers[] = {
    {true, false, nullptr, false},
    {true, true, nullptr, false},
    {true, false, "unsat", false},
    {true, true, "sat", false},
};

unsigned satWorkersFor(unsigned threads) {
    if (threads >= 16) return 4;
    if (threads >= 4) return 2;
    return 1;
}

// The i-th worker of a portfolio whose first `sats` run the SAT side. With
// them, every second local search doubles its weight increments: on 8
// threads with -c this scored higher than all alike, and than the other
// variants measured (a selection's sample twice or half as large,
// smoothing ten times as likely or a tenth as likely). Without the SAT
// side (not measured so) the local searches differ in their seeds only.
Role roleOf(unsigned index, unsigned sats) {
    if (index < sats) return kSatWorkers[index];
    return {false, false, nullptr, sats > 0 && (index - sats) % 2 == 1};
}

// Weight increments twice as large, whether automatic or given.
void diversify(Params* p, bool heavierWeights) {
    if (!heavierWeights) return;
    p->hardWeightInc *= 2;
    p->softWeightInc *= 2;
}

// The worker's memory and hooks; false when its memory could not be had.
bool setUpWorker(Worker* w, Shared* shared, unsigned index, Role role) {
    bool runsCompanion = role.sat;
    const PortfolioView* v = shared->view;
    const WCNF* work = v->work;
    w->shared = shared;
    w->runsCompanion = runsCompanion;
    w->context = {};  // a worker set up again after its companion was given up keeps none of its hooks
    // The companion always works from the shared best.
    w->adopts = runsCompanion || index % 2 == 0;
    w->view = *work;
    w->view.variables = static_cast<Variable*>(std::malloc(work->numVariables * sizeof(Variable) + 1));
    w->block = static_cast<uint8_t*>(allocateLarge(v->blockSize));
    w->result.assignment = static_cast<uint8_t*>(std::malloc(work->numVariables + 1));
    for (Snapshot& snapshot : w->snapshots) snapshot.assignment = static_cast<uint8_t*>(std::malloc(work->numVariables + 1));
    if (!w->view.variables || !w->block || !w->result.assignment || !w->snapshots[0].assignment ||
        !w->snapshots[1].assignment)
        return false;
    if (work->numVariables) std::memcpy(w->view.variables, work->variables, work->numVariables * sizeof(Variable));
    // The view's records point into the shared stores; only the shared
    // instance releases them.
    w->view.literalStore = work->literalStore;
    w->view.occurrenceStore = work->occurrenceStore;
    w->params = *v->params;
    if (!runsCompanion) diversify(&w->params, role.heavierWeights);
    lorv_srand(&w->context.random, v->seed + index);
    w->context.onStore = publish;
    w->context.onStoreData = w;
    w->context.beforeTry = adoptShared;
    w->context.beforeTryData = w;
    w->context.stopRequested = stopRequested;
    w->context.stopData = w;
    if (runsCompanion) {
        w->params.noLocalSearch = true;
        CompanionSettings settings = {};
        if (v->log) settings.log = logLine;
        settings.logData = w;
        settings.stopRequested = stopRequested;
        settings.stopData = w;
        settings.solutionImproving = role.solutionImproving;
        settings.satConfiguration = role.satConfiguration;
        w->companion = complete_begin(&settings);
        if (!w->companion) return false;
        w->context.companion = satSlice;
        w->context.companionData = w;
    }
    return true;
}

}  // namespace

void portfolio_workerStatistics(const PortfolioBoard* board, std::vector<SolveStatistics>* out) {
    out->clear();
    for (unsigned i = 0; i < board->ready; ++i) {
        const Worker& w = board->workers[i];
        SolveStatistics st = {};
        st.tries = w.toldTries.load(std::memory_order_relaxed);
        st.flips = w.toldFlips.load(std::memory_order_relaxed);
        st.hardFlips = w.toldHardFlips.load(std::memory_order_relaxed);
        out->push_back(st);
    }
}

bool portfolio_offer(PortfolioBoard* board, const uint8_t* assignment, Cost cost) {
    Result* best = board->view->best;
    if (best->status == 3 || (hasAssignment(best) && cost >= best->cost)) return false;
    Snapshot* target = freeSnapshot(board, board->offers, 2);
    if (!target) return false;
    std::memcpy(target->assignment, assignment, board->view->numVariables);
    return pointAt(board, target, cost);
}

unsigned portfolio_threadsAvailable() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

namespace {

// The SAT workers' counters summed, and the highest of their bounds.
void addCompanionStatistics(CompanionStatistics* sum, const CompanionStatistics& one) {
    sum->solveCalls += one.solveCalls;
    sum->conflicts += one.conflicts;
    sum->cores += one.cores;
    if (one.lowerBound > sum->lowerBound) sum->lowerBound = one.lowerBound;
}

}  // namespace

bool portfolio_run(const PortfolioView* view, unsigned threads, PortfolioOutcome* outcome) {
    // With the companion the first threads run the SAT workers and the
    // others search; one thread asked for with the companion (a cluster's
    // rank) gets a searcher beside it.
    bool companion = view->companion;
    if (companion && threads == 1) threads = 2;
    Shared shared;
    shared.view = view;
    shared.offers[0].assignment = view->best->assignment;
    shared.current = &shared.offers[0];
    shared.offers[1].assignment = static_cast<uint8_t*>(std::malloc(view->numVariables + 1));
    if (!shared.offers[1].assignment) return false;
    // A copy of n bytes every n / 16 flips or more: well under a percent of
    // a worker's time.
    if (view->numVariables / 16 > shared.snapshotFlips) shared.snapshotFlips = view->numVariables / 16;
    // Workers hold atomics: made in place, never moved.
    std::unique_ptr<Worker[]> workers(new (std::nothrow) Worker[threads]);
    if (!workers) {
        std::free(shared.offers[1].assignment);
        return false;
    }
    // The first `sats` workers run the SAT side, the others search.
    unsigned sats = companion ? satWorkersFor(threads) : 0;
    unsigned ready = 0;
    for (;;) {
        ready = 0;
        for (unsigned i = 0; i < threads; ++i) {
            if (!setUpWorker(&workers[i], &shared, i, roleOf(i, sats))) break;
            ++ready;
        }
        if (sats == 0 || ready > sats) break;
        // Not every state fits: fewer SAT workers, so that one searches;
        // with room for one state only (or not even the companion's), the
        // local search alone, as without the companion, rather than no search.
        for (unsigned i = 0; i < threads; ++i) releaseWorker(&workers[i]);
        sats = ready >= 2 ? ready - 1 : 0;
    }
    companion = sats > 0;
    shared.sats = sats;
    unsigned searchers = ready - sats;
    if (searchers == 0) {
        for (unsigned i = 0; i < threads; ++i) releaseWorker(&workers[i]);
        std::free(shared.offers[1].assignment);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(*view->lock);
        if (view->board) *view->board = &shared;
        shared.workers = workers.get();
        shared.ready = ready;
    }
    std::vector<std::thread> running;
    unsigned startable = ready;
    try {
        running.reserve(ready);
    } catch (const std::bad_alloc&) {
        startable = 0;  // no thread is started: the calling thread searches below
    }
    unsigned started = 0;
    bool searcherStarted = false;
    for (unsigned i = 0; i < startable; ++i) {
        Worker* w = &workers[i];
        if (!w->runsCompanion) {
            shared.searching.fetch_add(1);
            if (!w->params.noLocalSearch) shared.localSearchRan.store(true, std::memory_order_relaxed);
        }
        w->reserve = std::malloc(kThreadReserve);
        try {
            running.emplace_back(runWorker, w);
            ++started;
            if (!w->runsCompanion) searcherStarted = true;
        } catch (...) {
            std::free(w->reserve);
            w->reserve = nullptr;
            // A thread that cannot start (std::system_error, or no memory
            // for its record): its worker is left out.
            if (!w->runsCompanion) leaveSearch(&shared);
        }
    }
    leaveSearch(&shared);
    // No local-search thread could start (or no thread at all): the calling
    // thread runs one worker itself, the companion when the local search is
    // off and its thread did not start either.
    Worker* own = nullptr;
    if (!searcherStarted && !view->params->noLocalSearch)
        own = &workers[sats];
    else if (started == 0)
        own = &workers[0];
    if (own) {
        Worker* w = own;
        w->onCaller = true;
        if (!w->runsCompanion) {
            shared.searching.fetch_add(1);
            if (!w->params.noLocalSearch) shared.localSearchRan.store(true, std::memory_order_relaxed);
        }
        runWorker(w);
        ++started;
    }
    // The calling thread polls the stop request for the workers, so that
    // the terminate callback (a Python signal check) is called there alone.
    while (shared.ended.load(std::memory_order_acquire) < started) {
        if (!shared.stop.load(std::memory_order_relaxed) && view->stopRequested(view->stopData))
            shared.stop.store(true, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::thread& t : running) t.join();
    bringHome(&shared, workers.get(), ready);
    // Every worker has ended: the shared best stays; tell the statistics.
    outcome->workers.clear();
    outcome->sum = {};
    outcome->companion = {};
    for (unsigned i = 0; i < ready; ++i) {
        const SolveStatistics& st = workers[i].context.statistics;
        try {
            outcome->workers.push_back(st);
        } catch (const std::bad_alloc&) {
            // Only the report's lines per worker are lost; the sums stay.
        }
        outcome->sum.tries += st.tries;
        outcome->sum.flips += st.flips;
        outcome->sum.hardFlips += st.hardFlips;
        if (workers[i].companion) addCompanionStatistics(&outcome->companion, complete_statistics(workers[i].companion));
    }
    outcome->workersRun = started;
    for (unsigned i = 0; i < threads; ++i) releaseWorker(&workers[i]);
    std::free(shared.offers[1].assignment);
    return true;
}

}  // namespace Lorvane
