// The solver record and its solve: building the instance, the set-up of a
// run, the hooks that watch and stop it, and the result. See solver.h.

#include "solver/solver.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "io/input.h"
#include "io/reader.h"
#include "model/clock.h"
#include "model/memory.h"
#include "solver/kept.h"
#include "solver/portfolio.h"

namespace Lorvane {

SolverSettings defaultSolverSettings() {
    SolverSettings settings = {};
    settings.maxTries = UINT64_MAX;
    settings.maxFlips = UINT64_MAX;
    settings.threads = 1;
    return settings;
}

namespace {

// malloc(0) may return null; a zero-sized request is not a failure.
void* allocate(uint64_t bytes) { return std::malloc(bytes ? bytes : 1); }

bool fail(LorvaneSolver* s, SolverError error, std::string message) {
    s->error = error;
    s->errorErrno = 0;
    s->message = std::move(message);
    return false;
}

// A file that could not be opened or read, with the errno that tells why.
bool failIo(LorvaneSolver* s, int cause, std::string message) {
    fail(s, SolverError::io, std::move(message));
    s->errorErrno = cause != 0 ? cause : EIO;
    return false;
}

void clearError(LorvaneSolver* s) {
    s->error = SolverError::none;
    s->errorErrno = 0;
    s->message.clear();
}

bool pastDeadline(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Truncates toward zero; values an unsigned 64-bit integer cannot hold map
// as the flip-limit rules require (a negative value wraps modulo 2^64).
uint64_t toU64(double x) {
    constexpr double two63 = 9223372036854775808.0;
    constexpr double two64 = 18446744073709551616.0;
    if (std::isnan(x) || x <= -two63) return UINT64_C(1) << 63;
    if (x >= two64) return 0;
    if (x > -1.0) return static_cast<uint64_t>(x);
    return 0 - static_cast<uint64_t>(-x);
}

bool hasWeightedSoftClause(const WCNF* wcnf) {
    for (uint64_t c = 0; c < wcnf->numClauses; ++c)
        if (wcnf->clauses[c].weight > 1) return true;
    return false;
}

// The factor of a try's flips when none is set: 10, or 100 with the
// companion on weighted instances. There a try of 10 x variables flips ends
// long before its walk stops improving (measured with -c at 60 s: each of
// the 11 weighted generated instances of 300k clauses and more cheaper at
// 100, domset-w-geo-300k 3.1M against 8.0M), while on unweighted ones
// tries of 10 x variables did better on 6 of 10.
double solverFlipsFactor(const SolverSettings& settings, const WCNF* wcnf) {
    if (settings.maxFlipsFactor != 0) return settings.maxFlipsFactor;
    return settings.complete && hasWeightedSoftClause(wcnf) ? 100.0 : 10.0;
}

// maxFlips = variables * factor; true when that overflowed.
bool deriveMaxFlips(uint64_t n, double factor, uint64_t* maxFlips) {
    *maxFlips = toU64(static_cast<double>(n) * factor);
    uint64_t checkValue = toU64(static_cast<double>(*maxFlips) / factor);
    bool below = n >= 1 && checkValue < n - 1;
    bool above = checkValue > n && checkValue - n > 1;
    return below || above;
}

// ---- the hooks of a run ----

bool stopRequested(void* data) { return solver_stopRequested(static_cast<LorvaneSolver*>(data)); }

void observeStore(void* data, const Result* result) { solver_noteStore(static_cast<LorvaneSolver*>(data), result); }

// ---- the instance ----

uint64_t variableOf(int32_t lit) { return static_cast<uint64_t>(lit < 0 ? -static_cast<int64_t>(lit) : lit); }

// Whether the assumptions on variables beyond the instance's contradict
// each other (v and -v both). Such a variable takes no part in the instance:
// alone its assumption always holds.
bool outsideAssumptionsClash(const std::vector<int32_t>& assumptions, uint64_t numVariables) {
    std::vector<int32_t> outside;
    for (int32_t lit : assumptions)
        if (variableOf(lit) > numVariables) outside.push_back(lit);
    std::sort(outside.begin(), outside.end());
    for (int32_t lit : outside)
        if (lit < 0 && std::binary_search(outside.begin(), outside.end(), -lit)) return true;
    return false;
}

// The set-up's passes over the instance ask whether to stop every this
// many clauses: a pass over 10^7 clauses took up to 1.2 s, and each step of
// this many well under a millisecond.
constexpr uint64_t kSetUpPollClauses = 16384;

// A poll of the set-up at clause c of a pass; true once the solve should
// end, remembered in setUpStopped.
bool setUpStops(LorvaneSolver* s, uint64_t c) {
    if (c % kSetUpPollClauses == kSetUpPollClauses - 1 && !s->setUpStopped && solver_stopRequested(s))
        s->setUpStopped = true;
    return s->setUpStopped;
}

// The same between two steps of the set-up.
bool setUpStopsNow(LorvaneSolver* s) { return setUpStops(s, kSetUpPollClauses - 1); }

// As the polls of a pass elsewhere call it (each of theirs is one poll).
bool setUpStopsAt(void* data) { return setUpStopsNow(static_cast<LorvaneSolver*>(data)); }

// An instance of the base's clauses, then the added ones, then the
// assumptions on the instance's variables as hard units (and an empty hard
// clause when those beyond it clash), laid out as the reader lays out its
// own: the literals and occurrences in one store each, every variable's
// occurrences in clause order. Null when memory ran out or it is too large
// (message set), or when a stop request came first (setUpStopped); with
// setUpStopped it may also be a part built, for the run's release only.
WCNF* buildInstance(LorvaneSolver* s, const std::vector<int32_t>& assumptions) {
    const WCNF* base = s->base;
    const ClauseList& added = s->added;
    uint64_t numVariables = solver_numVariables(s);
    uint64_t inside = 0;
    for (int32_t lit : assumptions) inside += variableOf(lit) <= numVariables;
    bool clash = false;
    try {
        clash = outsideAssumptionsClash(assumptions, numVariables);
    } catch (const std::bad_alloc&) {
        fail(s, SolverError::outOfMemory, "out of memory");
        return nullptr;
    }
    uint64_t baseClauses = base ? base->numClauses : 0;
    uint64_t numClauses = baseClauses + added.weights.size() + inside + (clash ? 1 : 0);
    uint64_t numLiterals = added.literals.size() + inside;
    for (uint64_t c = 0; c < baseClauses; ++c) {
        if (setUpStops(s, c)) return nullptr;
        numLiterals += base->clauses[c].numLiterals;
    }
    if (numClauses >= kMaxOccurrenceClauses || numLiterals >= kMaxLiterals || numVariables > kMaxVariables) {
        fail(s, SolverError::tooLarge,
             "instance too large: at most 2147483647 clauses, 2147483648 variables and 4294967294 literals in all");
        return nullptr;
    }
    WCNF* w = newWCNF(numVariables, numClauses);
    if (w) {
        w->literalStore = static_cast<Literal*>(allocate(numLiterals * sizeof(Literal)));
        w->occurrenceStore = static_cast<uint32_t*>(allocate(numLiterals * sizeof(uint32_t)));
    }
    if (!w || !w->literalStore || !w->occurrenceStore) {
        deleteWCNF(w);
        fail(s, SolverError::outOfMemory, "out of memory");
        return nullptr;
    }
    Literal* at = w->literalStore;
    auto put = [&](uint64_t c, uint64_t weight, const Literal* literals, uint64_t n) {
        Clause* clause = &w->clauses[c];
        clause->weight = weight;
        clause->numLiterals = n;
        clause->literals = n ? at : nullptr;
        if (n) std::memcpy(at, literals, n * sizeof(Literal));
        at += n;
        if (weight == 0) ++w->numHardClauses;
        for (uint64_t i = 0; i < n; ++i) ++w->variables[literals[i].variable].numLiterals;
    };
    uint64_t c = 0;
    for (; c < baseClauses; ++c) {
        if (setUpStops(s, c)) break;
        put(c, base->clauses[c].weight, base->clauses[c].literals, base->clauses[c].numLiterals);
    }
    for (uint64_t k = 0; k < added.weights.size() && !setUpStops(s, c); ++k, ++c) {
        uint64_t from = k ? added.ends[k - 1] : 0;
        put(c, added.weights[k], added.literals.data() + from, added.ends[k] - from);
    }
    for (int32_t lit : assumptions) {
        if (variableOf(lit) > numVariables) continue;
        Literal literal;
        literal.variable = static_cast<uint32_t>(variableOf(lit) - 1);
        literal.negated = lit < 0 ? 1 : 0;
        put(c++, 0, &literal, 1);
    }
    if (clash) put(c++, 0, nullptr, 0);
    if (s->setUpStopped) return w;  // never searched, only released
    // The occurrence loop below writes all over its store: its first
    // clauses would fault in every page of it (80 ms at 10^7 clauses)
    // between two polls. In order here, a poll every 2048 pages.
    constexpr uint64_t kEntriesPerPage = 4096 / sizeof(uint32_t);
    for (uint64_t at = 0, page = 0; at < numLiterals; at += kEntriesPerPage, ++page) {
        if (page % 2048 == 2047 && setUpStopsNow(s)) return w;
        w->occurrenceStore[at] = 0;
    }
    uint32_t* next = w->occurrenceStore;
    for (uint64_t v = 0; v < numVariables; ++v) {
        w->variables[v].literals = w->variables[v].numLiterals ? next : nullptr;
        next += w->variables[v].numLiterals;
        w->variables[v].numLiterals = 0;
    }
    for (uint64_t k = 0; k < numClauses; ++k) {
        if (setUpStops(s, k)) return w;
        const Clause* clause = &w->clauses[k];
        for (uint64_t i = 0; i < clause->numLiterals; ++i) {
            Variable* variable = &w->variables[clause->literals[i].variable];
            variable->literals[variable->numLiterals++] = occurrenceEntry(k, clause->literals[i].negated);
        }
    }
    return w;
}

// What a run holds besides its result, once nothing reads it.
struct RunMemory {
    CompanionEngine* companion;
    uint8_t* block;
    uint64_t* varCounts;
    WCNF* work;  // null when it is the record's base
};

void freeRunMemory(RunMemory m) {
    complete_end(m.companion);
    std::free(m.block);
    std::free(m.varCounts);
    deleteWCNF(m.work);
}

// From this size on (variables and clauses of the run's instance) the run's
// memory is freed by the record's releaser thread: below it, freeing takes
// about a millisecond or less, under the cost of starting a thread.
constexpr uint64_t kReleaseAsideSize = 200000;

void joinReleaser(LorvaneSolver* s) {
    if (s->releaser.joinable()) s->releaser.join();
}

// Releases the run's memory; `aside`: a large one in the releaser thread,
// so that the solve returns at once (the companion's closing lines are said
// here all the same, in the solving thread).
void releaseRun(LorvaneSolver* s, bool aside = false) {
    joinReleaser(s);
    complete_close(s->companion);
    RunMemory m = {s->companion, s->block, s->varCounts, s->work != s->base ? s->work : nullptr};
    bool large = s->work && s->work->numVariables + s->work->numClauses >= kReleaseAsideSize;
    s->companion = nullptr;
    s->block = nullptr;
    s->varCounts = nullptr;
    s->work = nullptr;
    if (aside && large) {
        try {
            s->releaser = std::jthread(freeRunMemory, m);
            return;
        } catch (...) {
            // No thread: freed here.
        }
    }
    freeRunMemory(m);
}

// The portfolio on the record's run: the view of what its workers need,
// and what it leaves in the record's statistics.
bool runPortfolio(LorvaneSolver* s) {
    PortfolioView view = {};
    view.work = s->work;
    view.params = &s->params;
    view.requirements = &s->requirements;
    view.blockSize = s->blockSize;
    view.seed = s->seed;
    view.companion = s->settings.complete && (s->settings.threads > 1 || s->settings.portfolio);
    view.log = s->log;
    view.logData = s->logData;
    view.start = &s->start;
    view.best = &s->result;
    view.numVariables = s->numVariables;
    view.lock = &s->resultLock;
    view.bestAt = &s->context.statistics;
    view.noteStore = observeStore;
    view.noteData = s;
    view.board = &s->portfolioBoard;
    view.interrupted = &s->interrupted;
    view.stopRequested = stopRequested;
    view.stopData = s;
    view.liveTries = &s->liveTries;
    view.liveFlips = &s->liveFlips;
    view.liveHardFlips = &s->liveHardFlips;
    PortfolioOutcome outcome = {};
    if (!portfolio_run(&view, s->settings.threads, &outcome)) return fail(s, SolverError::outOfMemory, "out of memory for even one search");
    s->workerStatistics.swap(outcome.workers);
    s->context.statistics.tries = outcome.sum.tries;
    s->context.statistics.flips = outcome.sum.flips;
    s->context.statistics.hardFlips = outcome.sum.hardFlips;
    if (view.companion) s->companionStatistics = outcome.companion;
    s->workersRun = outcome.workersRun;
    return true;
}

void forgetResult(LorvaneSolver* s) {
    std::free(s->result.assignment);
    s->result = {2, kNoCost, nullptr};
    s->numVariables = 0;
    s->status = LORVANE_UNKNOWN;
    s->bestSeconds = 0;
}

}  // namespace

lorvane_error_kind solver_errorKind(SolverError error) {
    switch (error) {
    case SolverError::none: return LORVANE_ERROR_NONE;
    case SolverError::outOfMemory: return LORVANE_ERROR_MEMORY;
    case SolverError::tooLarge:
    case SolverError::input: return LORVANE_ERROR_INPUT;
    case SolverError::io: return LORVANE_ERROR_IO;
    case SolverError::wrongUse: return LORVANE_ERROR_USAGE;
    }
    return LORVANE_ERROR_USAGE;
}

bool solver_stopRequested(LorvaneSolver* s) {
    if (s->interrupted.load(std::memory_order_relaxed)) return true;
    if ((s->terminate && s->terminate(s->terminateData) != 0) || (s->deadlineSet && pastDeadline(s->deadline))) {
        // Held for the rest of the solve: a part that heard the request and
        // ended (a pass, a CaDiCaL call) need not tell the others, which then
        // see it without calling the callback again.
        s->interrupted.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void solver_noteStore(LorvaneSolver* s, const Result* result) {
    s->bestSeconds = secondsSince(s->start);
    if (s->onStore) s->onStore(s->onStoreData, result);
    if (s->improve)
        s->improve(s->improveData, static_cast<uint64_t>(result->cost >> 64), static_cast<uint64_t>(result->cost));
}

bool solver_offerResult(LorvaneSolver* s, const uint8_t* assignment, Cost cost) {
    std::lock_guard<std::mutex> lock(s->resultLock);
    if (s->portfolioBoard) return portfolio_offer(s->portfolioBoard, assignment, cost);
    return s->result.assignment && replaceIfCheaper(&s->result, assignment, cost, s->numVariables);
}

bool solver_addClause(LorvaneSolver* s, const int32_t* literals, size_t n, uint64_t weight) {
    clearError(s);
    if (n && !literals) return fail(s, SolverError::wrongUse, "a clause of literals without its literals");
    for (size_t i = 0; i < n; ++i)
        if (literals[i] == 0 || literals[i] == INT32_MIN)
            return fail(s, SolverError::input, "literal " + std::to_string(literals[i]) + " is not a literal");
    ClauseList& list = s->added;
    try {
        for (size_t i = 0; i < n; ++i) {
            int32_t lit = literals[i];
            Literal literal;
            uint64_t v = static_cast<uint64_t>(lit < 0 ? -static_cast<int64_t>(lit) : lit);
            literal.variable = static_cast<uint32_t>(v - 1);
            literal.negated = lit < 0 ? 1 : 0;
            list.literals.push_back(literal);
            if (v > list.numVariables) list.numVariables = v;
        }
        list.weights.push_back(weight);
        list.ends.push_back(list.literals.size());
    } catch (const std::bad_alloc&) {
        list.literals.resize(list.ends.empty() ? 0 : list.ends.back());
        list.weights.resize(list.ends.size());
        return fail(s, SolverError::outOfMemory, "out of memory");
    }
    return true;
}

bool solver_read(LorvaneSolver* s, const char* path, bool oldFormat) {
    clearError(s);
    std::string name = path ? path : "(null)";
    if (!path) return fail(s, SolverError::wrongUse, "no path given");
    InputError inputError;
    errno = 0;
    FILE* input = openInstance(path, &inputError);
    if (!input) {
        int cause = errno;
        if (inputError == InputError::outOfMemory) return fail(s, SolverError::outOfMemory, name + ": out of memory");
        if (inputError == InputError::readFailed) return failIo(s, cause, name + ": read error");
        if (inputError == InputError::spoolFailed)
            return failIo(s, cause, name + ": could not copy to a temporary file: " + std::strerror(cause));
        return failIo(s, cause, name + ": could not open: " + std::strerror(cause));
    }
    uint64_t errorLine = 0;
    errno = 0;
    WCNF* w = oldFormat ? wcnfFromOldFormat(input, &errorLine) : wcnfFromMaxSAT22(input, &errorLine);
    int cause = errno;
    std::fclose(input);
    if (!w) {
        if (errorLine == kInstanceTooLarge) return fail(s, SolverError::tooLarge, name + ": instance too large");
        if (errorLine == 0) return fail(s, SolverError::outOfMemory, name + ": out of memory");
        if (errorLine == kUnstableInput) return failIo(s, 0, name + ": changed while it was read");
        if (errorLine == kReadFailed) return failIo(s, cause, name + ": read error");
        return fail(s, SolverError::input, name + ": syntax error on line " + std::to_string(errorLine));
    }
    if (!s->base) {
        solver_dropKept(s);
        s->base = w;
        return true;
    }
    // A second file: its clauses join the added ones.
    bool ok = true;
    std::vector<int32_t> literals;
    for (uint64_t c = 0; c < w->numClauses && ok; ++c) {
        const Clause& clause = w->clauses[c];
        literals.clear();
        for (uint64_t i = 0; i < clause.numLiterals; ++i) {
            int32_t v = static_cast<int32_t>(clause.literals[i].variable) + 1;
            literals.push_back(clause.literals[i].negated ? -v : v);
        }
        ok = solver_addClause(s, literals.data(), literals.size(), clause.weight);
    }
    if (ok && w->numVariables > s->added.numVariables) s->added.numVariables = w->numVariables;
    deleteWCNF(w);
    return ok;
}

void solver_setInstance(LorvaneSolver* s, WCNF* wcnf, bool consume) {
    solver_dropKept(s);
    deleteWCNF(s->base);
    s->base = wcnf;
    s->consumeBase = consume;
}

uint64_t solver_numVariables(const LorvaneSolver* s) {
    uint64_t n = s->base ? s->base->numVariables : 0;
    return s->added.numVariables > n ? s->added.numVariables : n;
}

bool solver_prepare(LorvaneSolver* s) {
    clearError(s);
    // This solve's assumptions, gone from the record whatever it answers.
    std::vector<int32_t> assumptions;
    assumptions.swap(s->assumptions);
    ++s->solvesBegun;
    releaseRun(s);
    forgetResult(s);
    clock_gettime(CLOCK_MONOTONIC, &s->start);
    // A stop in the set-up reports this solve's counters: none yet.
    s->context = {};
    s->companionStatistics = {};
    s->seconds = 0;
    s->setUpStopped = false;
    s->deadlineSet = s->settings.timeLimit > 0;
    if (s->deadlineSet) {
        double limit = s->settings.timeLimit > 1e9 ? 1e9 : s->settings.timeLimit;
        auto whole = static_cast<time_t>(limit);
        long nanos = s->start.tv_nsec + static_cast<long>((limit - static_cast<double>(whole)) * 1e9);
        s->deadline.tv_sec = s->start.tv_sec + whole + nanos / 1000000000;
        s->deadline.tv_nsec = nanos % 1000000000;
    }

    if (s->settings.threads == 0) s->settings.threads = portfolio_threadsAvailable();
    bool inPlace = s->consumeBase && s->base && s->added.weights.empty() && assumptions.empty();
    if (inPlace) {
        s->work = s->base;
        s->base = nullptr;
        s->consumeBase = false;
    } else {
        s->work = buildInstance(s, assumptions);
        if (!s->work || s->setUpStopped) return false;
    }
    s->solveAssumptions.swap(assumptions);
    WCNF* w = s->work;
    if (setUpStopsNow(s)) return false;
    if (simplifyWCNF(w, &s->removedLiterals, &s->removedClauses, setUpStopsAt, s))
        return fail(s, SolverError::outOfMemory, "out of memory");
    if (setUpStopsNow(s)) return false;
    if (!lorv_fitsCompactIndices(w))
        return fail(s, SolverError::tooLarge,
                    "instance too large: at most 2147483647 clauses, 2147483648 variables and 4294967294 literals in all");

    s->params = {};
    s->params.maxTries = s->settings.maxTries;
    s->params.maxFlips = s->settings.maxFlips;
    lorv_params(w, &s->params);
    s->flipsFactorOverflow = false;
    if (!s->settings.maxFlipsGiven)
        s->flipsFactorOverflow = deriveMaxFlips(w->numVariables, solverFlipsFactor(s->settings, w), &s->params.maxFlips);
    s->params.noLocalSearch = (s->settings.maxFlipsGiven && s->settings.maxFlips == 0) ||
                              (s->settings.localSearchOff && s->settings.complete);
    s->seed = s->settings.seedGiven ? s->settings.seed : static_cast<unsigned>(std::time(nullptr));
    s->context = {};
    lorv_srand(&s->context.random, s->seed);
    s->liveTries = s->liveFlips = s->liveHardFlips = 0;
    return true;
}

bool solver_allocate(LorvaneSolver* s) {
    const WCNF* w = s->work;
    s->varCounts = static_cast<uint64_t*>(allocate(w->numVariables * sizeof(uint64_t)));
    if (!s->varCounts) return fail(s, SolverError::outOfMemory, "out of memory");
    if (setUpStopsNow(s)) return false;
    s->blockSize = lorv_calcMemoryRequirements(w, s->varCounts, &s->requirements);
    if (setUpStopsNow(s)) return false;
    s->result.assignment = static_cast<uint8_t*>(allocate(w->numVariables));
    s->numVariables = w->numVariables;
    if (!s->result.assignment) return fail(s, SolverError::outOfMemory, "out of memory");
    if (s->settings.threads > 1 || s->settings.portfolio) {
        // The workers share the instance: it takes the search's clause
        // order once, and each worker's own ordering then writes nothing.
        uint32_t* scratch = static_cast<uint32_t*>(allocate(s->work->numClauses * 2 * sizeof(uint32_t)));
        if (!scratch) return fail(s, SolverError::outOfMemory, "out of memory");
        lorv_orderClauses(s->work, scratch);
        std::free(scratch);
        return true;
    }
    s->block = static_cast<uint8_t*>(allocateLarge(s->blockSize));
    if (!s->block) return fail(s, SolverError::outOfMemory, "out of memory");

    s->context.onStore = observeStore;
    s->context.onStoreData = s;
    s->context.stopRequested = stopRequested;
    s->context.stopData = s;
    s->context.blockReportSignals = s->blockReportSignals;
    if (s->settings.complete && s->settings.threads <= 1 && !s->settings.portfolio) {
        CompanionSettings companion = {};
        companion.log = s->log;
        companion.logData = s->logData;
        companion.stopRequested = stopRequested;
        companion.stopData = s;
        // Turns in time only for a solve given a deadline through the library.
        // Runs without one (the command line, whose -T is its own alarm, and
        // IPAMIR) keep the work measure: at 20 s with -c it scored 0.575
        // against 0.313 on the all-soft CNFs and 0.984 against 0.978 on the
        // bench instances, and an IPAMIR solve in time of 10^5 clauses took
        // over 60 s against 1.96 s.
        companion.timeTurns = s->settings.timeLimit > 0;
        // A run that its tries end (a try ends at its flips) takes at most
        // about 3 times as long with the SAT side as without; with a seed
        // given it stays reproducible instead (the clock would make what
        // the SAT side does depend on the machine's load).
        companion.capTime = !companion.timeTurns && s->settings.maxTries != UINT64_MAX && !s->settings.seedGiven;
        // Without memory for it the run goes on without the SAT side.
        s->companion = complete_begin(&companion);
        if (s->companion) {
            s->context.companion = complete_quickSlice;
            s->context.companionData = s->companion;
        }
    }
    return true;
}

bool solver_run(LorvaneSolver* s) {
    if (s->settings.threads > 1 || s->settings.portfolio) {
        s->result.status = 2;
        s->result.cost = kNoCost;
        if (!runPortfolio(s)) {
            s->status = LORVANE_ERROR;
            return false;
        }
    } else {
        lorv_solve(s->work, &s->params, s->block, &s->requirements, &s->result, &s->context);
        s->companionStatistics = complete_statistics(s->companion);
    }
    s->seconds = secondsSince(s->start);
    switch (s->result.status) {
    case 0:
    case 4: s->status = LORVANE_OPTIMUM; break;
    case 1: s->status = LORVANE_SATISFIABLE; break;
    case 3: s->status = LORVANE_UNSATISFIABLE; break;
    default: s->status = LORVANE_UNKNOWN; break;
    }
    return true;
}

void solver_finish(LorvaneSolver* s) {
    releaseRun(s, true);
    s->interrupted.store(false, std::memory_order_relaxed);
}

std::vector<SolveStatistics> solver_workerStatistics(const LorvaneSolver* s) {
    // Reading takes the lock too: the board ends under it.
    std::lock_guard<std::mutex> lock(const_cast<LorvaneSolver*>(s)->resultLock);
    if (!s->portfolioBoard) return s->workerStatistics;
    std::vector<SolveStatistics> live;
    portfolio_workerStatistics(s->portfolioBoard, &live);
    return live;
}

lorvane_status solver_solve(LorvaneSolver* s) {
    bool prepared = solver_prepare(s);
    if (prepared && solver_answerKept(s)) {
        solver_finish(s);
        return s->status;
    }
    if (!prepared || !solver_allocate(s)) {
        solver_finish(s);
        forgetResult(s);
        return s->setUpStopped ? LORVANE_UNKNOWN : LORVANE_ERROR;
    }
    bool ran = solver_run(s);
    solver_finish(s);
    if (!ran) forgetResult(s);
    return ran ? s->status : LORVANE_ERROR;
}

void solver_release(LorvaneSolver* s) {
    solver_dropKept(s);
    releaseRun(s);
    forgetResult(s);
    deleteWCNF(s->base);
    s->base = nullptr;
}

}  // namespace Lorvane
