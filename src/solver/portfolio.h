// Several searches at once on one prepared instance: local-search workers
// with seeds of their own and, with the companion, SAT workers of several
// strategies, each alone on its thread; one shared best result, and among
// the SAT workers their proven bounds and hardenings. Works on a view of what the
// workers need, which the solver record fills: it knows nothing of the
// record itself. Uses the search layer, the companion and the model's helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "sat/companion.h"
#include "search/search.h"
#include "model/wcnf.h"

namespace Lorvane {

// A running portfolio's shared best, where results from outside go.
struct PortfolioBoard;

struct PortfolioView {
    // The prepared instance (simplified, in the search's clause order),
    // which the workers share read only; its parameters and memory plan.
    const WCNF* work;
    const Params* params;
    const MemoryRequirements* requirements;
    uint64_t blockSize;
    unsigned seed;   // worker i seeds its generator with seed + i
    bool companion;  // the first workers run the SAT side alone (1 to 4 of them, by the thread count)
    void (*log)(void* data, const char* line);  // the SAT side's progress lines; null: none
    void* logData;
    const timespec* start;  // of the solve, on CLOCK_MONOTONIC
    // The shared best: numVariables bytes of assignment, read and written
    // under lock only; bestAt its try and flip. noteStore tells the watchers
    // of every better one, called under lock.
    Result* best;
    uint64_t numVariables;
    std::mutex* lock;
    SolveStatistics* bestAt;
    void (*noteStore)(void* data, const Result* best);
    void* noteData;
    // Set (under lock) to the running portfolio's board, null once it ends;
    // may be null.
    PortfolioBoard** board;
    // Stopping: interrupted may be set from anywhere; stopRequested (the
    // terminate callback, the time limit) is called by the calling thread only.
    std::atomic<bool>* interrupted;
    bool (*stopRequested)(void* data);
    void* stopData;
    // The workers' counters, summed while they run.
    std::atomic<uint64_t>* liveTries;
    std::atomic<uint64_t>* liveFlips;
    std::atomic<uint64_t>* liveHardFlips;
};

// What a run leaves besides the shared best.
struct PortfolioOutcome {
    std::vector<SolveStatistics> workers;  // each worker's counters; the SAT side's first
    SolveStatistics sum;                   // their tries, flips and hard flips summed
    CompanionStatistics companion;  // the SAT workers' counters summed, the highest of their bounds
    unsigned workersRun;
};

// The CPUs this process may run on.
unsigned portfolio_threadsAvailable();

// Runs `threads` threads on the view's instance. A worker publishes only a
// strictly better cost, with its whole assignment, copied outside the lock
// into a snapshot of its own, after at least max(1024, variables / 16)
// flips since its last one (the SAT side's and cost 0 at once; at its end
// whatever is left): the shared best points at a snapshot while the run
// goes on and is copied back into its own buffer at the end. Each try of a
// worker starts from the shared best when it is better than the worker's own. A
// proof, cost 0 or a stop request ends every thread; so does the end of the
// last local-search worker. Only the calling thread calls stopRequested;
// the workers see the stop it sets. False when not even one worker's memory
// could be had; workers whose memory or thread could not be had are left
// out, and when no thread at all can start, the calling thread runs one
// worker itself. With the companion, fewer SAT workers run when not every
// worker's memory can be had, so that at least one local search does;
// when only one worker's memory can be had, that one runs the local
// search alone. A shared best of a cost that any SAT worker's proven bound
// reaches is optimal: the run ends.
bool portfolio_run(const PortfolioView* view, unsigned threads, PortfolioOutcome* outcome);

// A result from outside (numVariables bytes, its exact cost) taken as the
// shared best when strictly cheaper; called under the view's lock. False
// when not taken (not cheaper, or both of the board's buffers busy).
bool portfolio_offer(PortfolioBoard* board, const uint8_t* assignment, Cost cost);

// Each worker's counters as of its last poll (the SAT side's first), for a
// report made while the run goes on; called under the view's lock, which
// the board ends under. May
// throw std::bad_alloc.
void portfolio_workerStatistics(const PortfolioBoard* board, std::vector<SolveStatistics>* out);

}  // namespace Lorvane
