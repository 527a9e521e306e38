// The solver record: everything one solver reads or writes, from the clauses
// as they are added to the result of its last solve. The C interface
// (api.cpp) and the command line (main.cpp) are thin layers over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sat/companion.h"
#include "search/search.h"
#include "lorvane.h"
#include "model/wcnf.h"

namespace Lorvane {

struct PortfolioBoard;
struct ResidentSat;

struct SolverSettings {
    unsigned seed;
    bool seedGiven;          // otherwise the time in seconds, taken at each solve
    double timeLimit;        // seconds of wall-clock time from the start of a solve; 0: none
    uint64_t maxTries;       // UINT64_MAX: unlimited
    uint64_t maxFlips;
    bool maxFlipsGiven;      // otherwise variables * maxFlipsFactor
    double maxFlipsFactor;   // 0: not set: 10, or 100 with the companion on weighted instances
    bool complete;           // the SAT-based companion beside the local search
    unsigned threads;
    // Run the thread portfolio even with one thread, so that results offered
    // from outside (solver_offerResult) reach the search.
    bool portfolio;
    // The C interface's "no local search": the companion runs alone (with
    // the companion off the local search runs all the same).
    bool localSearchOff;
    // A solver of the C interface: with the companion on, a SAT side kept
    // across its solves tries each solve first (solver/kept.h).
    bool keepSat;
};

SolverSettings defaultSolverSettings();

// Clauses added one by one: weights (0: hard), and each clause's literals
// as the slice [ends[c - 1], ends[c]) of literals.
struct ClauseList {
    std::vector<uint64_t> weights;
    std::vector<uint64_t> ends;
    std::vector<Literal> literals;
    uint64_t numVariables = 0;  // 1 + the largest variable index mentioned
};

// The kind of a failure, as lorvane_error_kind_of tells it: tooLarge and
// input are input refused, io a file that could not be opened or read,
// wrongUse a call the interface does not allow.
enum class SolverError { none, outOfMemory, tooLarge, input, io, wrongUse };
lorvane_error_kind solver_errorKind(SolverError error);

struct LorvaneSolver {
    SolverSettings settings = defaultSolverSettings();

    // The instance: clauses read from files (base), then those added one by
    // one. A solve works on a fresh instance built from both, unless
    // consumeBase (the command line) lets it work on base itself.
    WCNF* base = nullptr;
    bool consumeBase = false;
    ClauseList added;
    std::vector<int32_t> assumptions;  // for the next solve only: its prepare takes them, whatever it answers
    std::vector<int32_t> solveAssumptions;  // the running solve's, as its prepare took them

    // The SAT side kept across solves (solver/kept.h): it holds the first
    // keptBaseClauses clauses of keptBase (the base when it was made) and
    // the first keptAdded of added.
    ResidentSat* resident = nullptr;
    const WCNF* keptBase = nullptr;
    uint64_t keptBaseClauses = 0;
    uint64_t keptAdded = 0;
    uint64_t keptFreshConflicts = 0;  // what its last answer made afresh took
    unsigned keptBackOff = 0;         // fresh attempts in a row that did not answer
    uint64_t keptSkip = 0;            // solves left to the search before the next attempt
    bool keptOff = false;             // it failed once: not tried again
    uint64_t solvesBegun = 0;         // solves prepared so far, this one included

    // The run: the instance solved, its parameters and memory, the result.
    WCNF* work = nullptr;  // base itself, or a fresh build
    uint64_t removedLiterals = 0;
    uint64_t removedClauses = 0;
    Params params = {};
    bool flipsFactorOverflow = false;  // the factor times the variables did not fit
    unsigned seed = 0;                 // of the last solve
    MemoryRequirements requirements = {};
    uint64_t* varCounts = nullptr;
    uint64_t blockSize = 0;
    uint8_t* block = nullptr;  // with one thread; a portfolio's workers have their own
    Result result = {2, kNoCost, nullptr};  // assignment: work's numVariables bytes
    uint64_t numVariables = 0;              // of the result's instance
    SearchContext context = {};
    CompanionEngine* companion = nullptr;
    // Frees a large run's memory (the SAT solver, the search's block, the
    // instance built for it) after the solve has returned: a SAT solver of
    // 3M clauses took 0.5 to 0.7 s to free, which a stopped solve would
    // otherwise wait for. The next solve and the record's release join it.
    std::jthread releaser;  // joins when the record goes, too
    // With several threads: the result is the shared best, written under
    // this lock; each worker's counters, and how many workers ran.
    std::mutex resultLock;
    PortfolioBoard* portfolioBoard = nullptr;  // while a portfolio runs, under resultLock: where offers go
    std::vector<SolveStatistics> workerStatistics;
    unsigned workersRun = 0;
    // The workers' counters summed while they run (each adds its own at its
    // polls), for a report that a signal asks for mid-run.
    std::atomic<uint64_t> liveTries{0};
    std::atomic<uint64_t> liveFlips{0};
    std::atomic<uint64_t> liveHardFlips{0};
    CompanionStatistics companionStatistics = {};
    lorvane_status status = LORVANE_UNKNOWN;
    timespec start = {};
    double seconds = 0;
    double bestSeconds = 0;

    // Stopping: an interrupt from anywhere, a terminate callback, the time
    // limit. interrupted also holds a request of the callback or the time
    // limit once seen, until the solve ends (solver_stopRequested).
    std::atomic<bool> interrupted{false};
    lorvane_terminate_fn terminate = nullptr;
    void* terminateData = nullptr;
    bool deadlineSet = false;
    timespec deadline = {};
    // A stop request ended the solve's set-up (prepare or allocate return
    // false with no error): the solve answers UNKNOWN, with no assignment.
    bool setUpStopped = false;

    // Watching: every better result, progress lines.
    lorvane_improve_fn improve = nullptr;
    void* improveData = nullptr;
    lorvane_log_fn log = nullptr;
    void* logData = nullptr;
    // The command line's own hook into every store, called before improve.
    void (*onStore)(void* data, const Result* result) = nullptr;
    void* onStoreData = nullptr;
    bool blockReportSignals = false;  // the command line's handler reads the result

    // A call of the C interface that changes the solver runs while this is
    // set, and one that finds it set (a call from a callback of the running
    // solve, or from another thread) is refused and changes nothing.
    std::atomic<bool> busy{false};

    SolverError error = SolverError::none;
    int errorErrno = 0;  // with SolverError::io: the errno of the failure (EIO when none told)
    std::string message;
    std::string costText;
};

// Adds a clause of DIMACS literals (weight 0: hard); false with a message
// on a literal 0 or INT32_MIN, or out of memory.
bool solver_addClause(LorvaneSolver* s, const int32_t* literals, size_t n, uint64_t weight);
// Reads a WCNF file (plain or compressed) and adds its clauses; false with
// the message "path: ..." otherwise.
bool solver_read(LorvaneSolver* s, const char* path, bool oldFormat);
// Takes over an instance read by the caller as the base. With consume, the
// next solve works on it in place (and simplifies and reorders it).
void solver_setInstance(LorvaneSolver* s, WCNF* wcnf, bool consume);
uint64_t solver_numVariables(const LorvaneSolver* s);

// A solve in steps, so that the command line can print what the set-up
// chose and point its signal handler at the result before the search runs.
// prepare builds and simplifies the instance, chooses the parameters and
// seeds the generator; allocate takes the search's memory and sets up the
// companion. Both return false on failure (error, message) or when a stop
// request ends the set-up (setUpStopped).
bool solver_prepare(LorvaneSolver* s);
bool solver_allocate(LorvaneSolver* s);
// Runs the search on what prepare made; sets status. False when not even
// one search could start (error, message).
bool solver_run(LorvaneSolver* s);
// Releases the run's memory except the result, which stays readable.
void solver_finish(LorvaneSolver* s);
// Whether the run should end: an interrupt, the terminate callback or the
// time limit. Called by the searches' polls.
bool solver_stopRequested(LorvaneSolver* s);
// Tells the watchers (the command line's hook, the improve callback) of a
// new best result.
void solver_noteStore(LorvaneSolver* s, const Result* result);

// With the portfolio: a result from outside the solver (another process of
// a cluster), taken as the shared best when its cost is strictly lower;
// the workers start their next tries from it. The assignment has
// numVariables bytes and its cost must be exact. Thread-safe; true when
// taken. The watchers are not told (it is not this solver's find).
bool solver_offerResult(LorvaneSolver* s, const uint8_t* assignment, Cost cost);

// Each worker's counters of a portfolio: as of their last polls while it
// runs, as they ended after. Takes resultLock (not to be held by the
// caller). May throw std::bad_alloc.
std::vector<SolveStatistics> solver_workerStatistics(const LorvaneSolver* s);

// All the steps, as the C interface's solve.
lorvane_status solver_solve(LorvaneSolver* s);

// Releases everything the record holds (the record itself is the caller's).
void solver_release(LorvaneSolver* s);

}  // namespace Lorvane
