// The thread portfolio. See portfolio.h.
//
// The instance is read, simplified and put in the search's clause order
// once; the workers share it read-only. What a search writes into an
// instance (the assignment in Variable.value, and numClauses narrowed for
// the hard phase) goes into a view of each worker's own: a copy of the WCNF
// record with a variable array of its own, whose occurrence lists are the
// shared ones. So each worker costs its working block, its variable records
// and its own best assignment.

#include "solver/portfolio.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "model/clock.h"
#include "model/memory.h"

namespace Lorvane {

namespace {

struct Shared {
    const PortfolioView* view;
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
};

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
    SolveStatistics told = {};  // the counters as last added to the solver's live sums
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
}

// A worker's better result becomes the shared best; the solver's watchers
// see it under the lock, one publication at a time.
void publish(void* data, const Result* result) {
    Worker* w = static_cast<Worker*>(data);
    const PortfolioView* v = w->shared->view;
    std::lock_guard<std::mutex> lock(*v->lock);
    if (!hasAssignment(result) || !replaceIfCheaper(v->best, result->assignment, result->cost, v->numVariables))
        return;
    v->bestAt->bestTry = w->context.statistics.bestTry;
    v->bestAt->bestFlip = w->context.statistics.bestFlip;
    if (v->noteStore) v->noteStore(v->noteData, v->best);
    if (result->cost == 0) w->shared->stop.store(true, std::memory_order_relaxed);
}

// Before each try: the shared best, when it beats the worker's own.
void adoptShared(void* data, Result* result) {
    Worker* w = static_cast<Worker*>(data);
    if (!w->adopts) return;
    const PortfolioView* v = w->shared->view;
    std::lock_guard<std::mutex> lock(*v->lock);
    if (hasAssignment(v->best)) replaceIfCheaper(result, v->best->assignment, v->best->cost, v->numVariables);
}

bool stopRequested(void* data) {
    Worker* w = static_cast<Worker*>(data);
    tellCounters(w);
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
    if (w->runsCompanion) {
        if (w->result.status != 3 && w->result.status != 4) {
            // Its last look at the shared best, without any budget: a
            // bound already reached proves it.
            adoptShared(w, &w->result);
            CompanionCall call = {0, true, false, false, 0, 0};
            uint32_t verdict = complete_slice(w->companion, &w->view, &w->result, &call);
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
    std::free(w->block);
    std::free(w->view.variables);
    std::free(w->result.assignment);
}

// The worker's memory and hooks; false when its memory could not be had.
bool setUpWorker(Worker* w, Shared* shared, unsigned index, bool runsCompanion) {
    const PortfolioView* v = shared->view;
    const WCNF* work = v->work;
    w->shared = shared;
    w->runsCompanion = runsCompanion;
    // The companion always works from the shared best.
    w->adopts = runsCompanion || index % 2 == 0;
    w->view = *work;
    w->view.variables = static_cast<Variable*>(std::malloc(work->numVariables * sizeof(Variable) + 1));
    w->block = static_cast<uint8_t*>(allocateLarge(v->blockSize));
    w->result.assignment = static_cast<uint8_t*>(std::malloc(work->numVariables + 1));
    if (!w->view.variables || !w->block || !w->result.assignment) return false;
    if (work->numVariables) std::memcpy(w->view.variables, work->variables, work->numVariables * sizeof(Variable));
    // The view's records point into the shared stores; only the shared
    // instance releases them.
    w->view.literalStore = work->literalStore;
    w->view.occurrenceStore = work->occurrenceStore;
    w->params = *v->params;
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
        settings.log = v->log;
        settings.logData = v->logData;
        settings.stopRequested = stopRequested;
        settings.stopData = w;
        w->companion = complete_begin(&settings);
        if (!w->companion) return false;
        w->context.companion = complete_slice;
        w->context.companionData = w->companion;
    }
    return true;
}

}  // namespace

unsigned portfolio_threadsAvailable() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool portfolio_run(const PortfolioView* view, unsigned threads, PortfolioOutcome* outcome) {
    // With the companion the first thread runs it and the others search;
    // one thread asked for with the companion (a cluster's rank) gets a
    // searcher beside it.
    const bool companion = view->companion;
    if (companion && threads == 1) threads = 2;
    Shared shared;
    shared.view = view;
    std::vector<Worker> workers;
    try {
        workers.resize(threads);
    } catch (const std::bad_alloc&) {
        return false;
    }
    unsigned ready = 0;
    for (unsigned i = 0; i < threads; ++i) {
        if (!setUpWorker(&workers[i], &shared, i, companion && i == 0)) break;
        ++ready;
    }
    unsigned searchers = ready - (companion && ready > 0 ? 1 : 0);
    if (searchers == 0) {
        for (Worker& w : workers) releaseWorker(&w);
        return false;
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
        own = &workers[companion ? 1 : 0];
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
    // Every worker has ended: the shared best stays; tell the statistics.
    outcome->workers.clear();
    outcome->sum = {};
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
        if (workers[i].companion) outcome->companion = complete_statistics(workers[i].companion);
    }
    outcome->workersRun = started;
    for (Worker& w : workers) releaseWorker(&w);
    return true;
}

}  // namespace Lorvane
