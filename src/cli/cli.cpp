// The command lines' shared parts but the options (cli/options.cpp):
// reading and setting up the solver with their messages, the report and
// its signals, the statistics. See cli.h.

#include "cli/cli.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "io/writer.h"
#include "solver/frontend.h"
#include "solver/solver.h"

namespace Lorvane {

namespace {

// What the signal handler reports from, and the one solver whose result it
// is: the command line's only state outside main's frame. While the solver's
// result has an assignment, it holds numVariables bytes; the search stores a
// new best result with the report signals blocked, so the handler sees it
// whole.
struct CommandLine {
    std::atomic<const LorvaneSolver*> solver;  // null until the search is set up: nothing stored
    volatile sig_atomic_t reportClaimed;       // set by whoever begins the one report of the run
    // Taken before the solver's result lock by both claims of the report:
    // it outlives the solver, so a signal thread that wakes after main's
    // claim sees the claim without touching a solver being freed.
    std::mutex claimLock;
    bool anytimeLines;
    bool verboseLines;
    int outputFd = STDOUT_FILENO;  // of the report written with write(2) and the "o" lines
    void (*announced)(void* data, const Result* stored) = nullptr;
    void* announcedData = nullptr;
    timespec startTime;
    uint64_t bestMillis;
    char reportBuffer[1 << 16];
};
CommandLine cli;

// The stored result and its width, as the handler may read them.
const Result kNothingStored = {2, kNoCost, nullptr};
const Result& reportedResult() {
    const LorvaneSolver* solver = cli.solver.load(std::memory_order_acquire);
    return solver ? solver->result : kNothingStored;
}
uint64_t reportedVariables() {
    const LorvaneSolver* solver = cli.solver.load(std::memory_order_acquire);
    return solver ? solver->numVariables : 0;
}

// ---- the report from the signal handler: write(2) and static memory only ----

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

size_t appendText(char* buffer, size_t at, const char* text) {
    while (*text) buffer[at++] = *text++;
    return at;
}

// Costs exceed 2^64, so numbers are printed from 128 bits.
size_t appendNumber(char* buffer, size_t at, Cost number) { return at + writeReportNumber(number, buffer + at); }

// Milliseconds as seconds with three decimals.
size_t appendSeconds(char* buffer, size_t at, uint64_t millis) {
    at = appendNumber(buffer, at, millis / 1000);
    buffer[at++] = '.';
    buffer[at++] = static_cast<char>('0' + millis / 100 % 10);
    buffer[at++] = static_cast<char>('0' + millis / 10 % 10);
    buffer[at++] = static_cast<char>('0' + millis % 10);
    return at;
}

// clock_gettime is async-signal-safe, so the handler may call this.
uint64_t elapsedMillis() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t nanos = (now.tv_sec - cli.startTime.tv_sec) * INT64_C(1000000000) + (now.tv_nsec - cli.startTime.tv_nsec);
    return nanos < 0 ? 0 : static_cast<uint64_t>(nanos) / 1000000;
}

const char* statusLine(uint32_t status) {
    if (status == 0 || status == 4) return "s OPTIMUM FOUND\n";
    if (status == 3) return "s UNSATISFIABLE\n";
    return "s UNKNOWN\n";
}


// Appends one byte to the report, writing the full buffer out first; false
// when that write failed.
bool putReportByte(size_t* at, char byte) {
    if (*at == sizeof cli.reportBuffer) {
        if (!writeAll(cli.outputFd, cli.reportBuffer, *at)) return false;
        *at = 0;
    }
    cli.reportBuffer[(*at)++] = byte;
    return true;
}

bool writeReport(const Result& result, uint64_t numVariables) {
    size_t at = appendText(cli.reportBuffer, 0, statusLine(result.status));
    if (!hasAssignment(&result)) return writeAll(cli.outputFd, cli.reportBuffer, at);
    at = appendText(cli.reportBuffer, at, "o ");
    at = appendNumber(cli.reportBuffer, at, result.cost);
    at = appendText(cli.reportBuffer, at, "\nv ");
    for (uint64_t i = 0; i < numVariables; ++i)
        if (!putReportByte(&at, result.assignment[i] ? '1' : '0')) return false;
    if (!putReportByte(&at, '\n')) return false;
    return writeAll(cli.outputFd, cli.reportBuffer, at);
}

// False when the report could not be written: the exit status says so.
bool writeReportFromHandler() {
    if (writeReport(reportedResult(), reportedVariables())) return true;
    static const char failed[] = "c Failed to write result.\n";
    writeAll(STDERR_FILENO, failed, sizeof failed - 1);
    return false;
}

// The closing statistics line; written with write(2) so that the handler can
// use it too.
void writeFinalStatistics() {
    static char line[256];
    const LorvaneSolver* solver = cli.solver.load(std::memory_order_acquire);
    SolveStatistics statistics = solver ? solver->context.statistics : SolveStatistics{};
    if (solver && solver->settings.threads > 1) {
        // The workers' sums so far (exact once they have all ended).
        statistics.tries = solver->liveTries.load(std::memory_order_relaxed);
        statistics.flips = solver->liveFlips.load(std::memory_order_relaxed);
        statistics.hardFlips = solver->liveHardFlips.load(std::memory_order_relaxed);
    }
    uint64_t millis = elapsedMillis();
    uint64_t flips = statistics.flips + statistics.hardFlips;
    size_t at = appendText(line, 0, "c tries ");
    at = appendNumber(line, at, statistics.tries);
    at = appendText(line, at, ", flips ");
    at = appendNumber(line, at, flips);
    at = appendText(line, at, " (hard phase ");
    at = appendNumber(line, at, statistics.hardFlips);
    at = appendText(line, at, "), ");
    at = appendNumber(line, at, millis ? flips * 1000 / millis : flips);
    at = appendText(line, at, " flips/s, ");
    at = appendSeconds(line, at, millis);
    at = appendText(line, at, " s in all");
    if (hasAssignment(&reportedResult())) {
        at = appendText(line, at, ", best at ");
        at = appendSeconds(line, at, cli.bestMillis);
        at = appendText(line, at, " s");
    }
    line[at++] = '\n';
    writeAll(STDERR_FILENO, line, at);
}

// The lines of one improvement.
void noteImprovement(const LorvaneSolver* solver, const Result* stored) {
    const SolveStatistics& statistics = solver->context.statistics;
    static char line[128];
    cli.bestMillis = elapsedMillis();
    if (cli.anytimeLines) {
        size_t at = appendText(line, 0, "o ");
        at = appendNumber(line, at, stored->cost);
        line[at++] = '\n';
        writeAll(cli.outputFd, line, at);
    }
    if (cli.verboseLines) {
        size_t at = appendText(line, 0, "c improved to cost ");
        at = appendNumber(line, at, stored->cost);
        at = appendText(line, at, " at ");
        at = appendSeconds(line, at, cli.bestMillis);
        at = appendText(line, at, " s (try ");
        at = appendNumber(line, at, statistics.bestTry);
        at = appendText(line, at, ", flip ");
        at = appendNumber(line, at, statistics.bestFlip);
        at = appendText(line, at, ")\n");
        writeAll(STDERR_FILENO, line, at);
    }
}

// Runs inside every store, with the report signals blocked.
void observeStore(void* data, const Result* stored) {
    noteImprovement(static_cast<const LorvaneSolver*>(data), stored);
    if (cli.announced) cli.announced(cli.announcedData, stored);
}

void signalHandler(int signalNumber) {
    if (signalNumber != SIGINT && signalNumber != SIGTERM && signalNumber != SIGALRM) return;
    // main has begun its own report (and blocked these signals), or a first
    // signal is already reporting: one report per run.
    if (cli.reportClaimed) return;
    cli.reportClaimed = 1;
    bool written = writeReportFromHandler();
    if (cli.verboseLines) writeFinalStatistics();
    _exit(written ? 0 : 1);
}

// ---- the report from main ----

// Returns true when the report could not be written.
bool printResult(const Result& result, uint64_t count) {
    std::fputs(statusLine(result.status), stdout);
    bool failed = false;
    if (hasAssignment(&result)) {
        char line[48];
        size_t at = appendText(line, 0, "o ");
        at = appendNumber(line, at, result.cost);
        line[at++] = '\n';
        std::fwrite(line, 1, at, stdout);
        failed = wcnfVariablesToMaxSAT22(stdout, result.assignment, count);
    }
    if (std::fflush(stdout) != 0) failed = true;
    if (failed) std::fputs("c Failed to write result.\n", stderr);
    return failed;
}

void blockReportSignals() {
    sigset_t set = solver_reportSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void reportTooLarge() {
    std::fputs("c Instance too large: at most 2147483647 clauses, 2147483648 variables and 4294967294 "
               "literals in all\n",
               stderr);
}

void reportReadFailure(const char* path, const InstanceFile& file) {
    switch (file.failure) {
    case FileFailure::tooLarge: reportTooLarge(); break;
    case FileFailure::outOfMemory: std::fputs("c Ran out of memory while parsing SAT problem.\n", stderr); break;
    case FileFailure::unstable:
        std::fprintf(stderr, "c Could not read \"%s\" twice to the same text: it changed while it was read.\n", path);
        break;
    case FileFailure::readFailed: std::fprintf(stderr, "c Read error in \"%s\".\n", path); break;
    default:
        std::fprintf(stderr, "c Syntax error on line %llu.\n", static_cast<unsigned long long>(file.line));
        break;
    }
}

// Delivers SIGALRM when the limit, counted from the start of the process,
// runs out; the handler then reports as on SIGTERM.
bool armTimeLimit(double seconds) {
    if (signal(SIGALRM, signalHandler) == SIG_ERR) return false;
    double left = seconds - static_cast<double>(elapsedMillis()) / 1000.0;
    if (left < 1e-6) left = 1e-6;
    if (left > 1e9) left = 1e9;  // about 30 years: no limit in practice
    itimerval timer = {};
    timer.it_value.tv_sec = static_cast<time_t>(left);
    timer.it_value.tv_usec = static_cast<suseconds_t>((left - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
    if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
    return setitimer(ITIMER_REAL, &timer, nullptr) == 0;
}

void printInstanceShape(const WCNF* wcnf, const Params& params, uint64_t removedLiterals, uint64_t removedClauses) {
    uint64_t soft = wcnf->numClauses - wcnf->numHardClauses;
    bool weighted = false;
    for (uint64_t c = 0; c < wcnf->numClauses && !weighted; ++c) weighted = wcnf->clauses[c].weight > 1;
    std::fprintf(stderr, "c instance: %llu variables, %llu hard clauses, %llu soft clauses, %s\n",
                 static_cast<unsigned long long>(wcnf->numVariables),
                 static_cast<unsigned long long>(wcnf->numHardClauses), static_cast<unsigned long long>(soft),
                 weighted ? "weighted" : "unweighted");
    if (removedLiterals || removedClauses)
        std::fprintf(stderr, "c simplified: %llu repeated literals and %llu clauses true under every assignment removed\n",
                     static_cast<unsigned long long>(removedLiterals), static_cast<unsigned long long>(removedClauses));
    std::fprintf(stderr,
                 "c parameters (%s, %s): bmsSize %llu, hardWeightInc %llu, softWeightInc %llu, softLimitFactor %llu, "
                 "softLimitOffset %llu, hardSmoothProb %llu, softSmoothProb %llu\n",
                 weighted ? "weighted" : "unweighted", wcnf->numHardClauses ? "with hard clauses" : "no hard clauses",
                 static_cast<unsigned long long>(params.bmsSize),
                 static_cast<unsigned long long>(params.hardWeightInc),
                 static_cast<unsigned long long>(params.softWeightInc),
                 static_cast<unsigned long long>(params.softLimitFactor),
                 static_cast<unsigned long long>(params.softLimitOffset),
                 static_cast<unsigned long long>(params.hardSmoothProb),
                 static_cast<unsigned long long>(params.softSmoothProb));
}

void printStartBuilder(const LorvaneSolver* solver) {
    const char* builder = "random or best stored assignment (no hard clauses)";
    if (solver->work->numHardClauses != 0)
        builder = solver_startsWithTwoSat(solver) ? "2-SAT lookahead" : "decimation";
    std::fprintf(stderr, "c start assignments of the hard phase: %s\n", builder);
}

std::vector<SolveStatistics> workerStatisticsOf(const LorvaneSolver* solver);
void printWorkerLines(const LorvaneSolver* solver, const std::vector<SolveStatistics>& workers);

// With several threads: waits for the report signals and reports once, as
// the handler does with one thread; the workers wait on the lock meanwhile.
void reportOnSignal(LorvaneSolver* solver) {
    sigset_t set = solver_reportSignals();
    for (;;) {
        int signalNumber;
        if (sigwait(&set, &signalNumber) != 0) continue;
        std::lock_guard<std::mutex> claim(cli.claimLock);
        if (cli.reportClaimed) return;
        // The workers' counters first (that takes the result's lock); the
        // lock is then held to the exit, so that no "o" line follows the report.
        std::vector<SolveStatistics> workers;
        if (cli.verboseLines) workers = workerStatisticsOf(solver);
        std::lock_guard<std::mutex> lock(solver->resultLock);
        cli.reportClaimed = 1;
        bool written = writeReportFromHandler();
        if (cli.verboseLines) {
            writeFinalStatistics();
            printWorkerLines(solver, workers);
        }
        std::fflush(stderr);
        _exit(written ? 0 : 1);
    }
}

std::vector<SolveStatistics> workerStatisticsOf(const LorvaneSolver* solver) {
    try {
        return solver_workerStatistics(solver);
    } catch (const std::bad_alloc&) {
        return {};  // only the lines per worker are lost
    }
}

void printWorkerLines(const LorvaneSolver* solver, const std::vector<SolveStatistics>& workers) {
    for (size_t i = 0; i < workers.size(); ++i) {
        const SolveStatistics& st = workers[i];
        std::fprintf(stderr, "c worker %zu%s: tries %llu, flips %llu (hard phase %llu)\n", i,
                     solver->settings.complete && i == 0 ? " (SAT side)" : "",
                     static_cast<unsigned long long>(st.tries),
                     static_cast<unsigned long long>(st.flips + st.hardFlips),
                     static_cast<unsigned long long>(st.hardFlips));
    }
}

void printWorkerStatistics(const LorvaneSolver* solver) { printWorkerLines(solver, workerStatisticsOf(solver)); }

// Progress lines of the SAT side, with -v.
void logLine(void*, const char* line) { std::fprintf(stderr, "c %s\n", line); }

}  // namespace


void cli_startClock() { clock_gettime(CLOCK_MONOTONIC, &cli.startTime); }

uint64_t cli_elapsedMillis() { return elapsedMillis(); }

bool cli_installReportHandlers() {
    if (signal(SIGTERM, signalHandler) == SIG_ERR) {
        std::fputs("c Failed to register SIGTERM handler\n", stderr);
        return false;
    }
    if (signal(SIGINT, signalHandler) == SIG_ERR) {
        std::fputs("c Failed to register SIGINT handler\n", stderr);
        return false;
    }
    return true;
}

void cli_setReportLines(bool verbose, bool anytime) {
    cli.verboseLines = verbose;
    cli.anytimeLines = anytime;
}

bool cli_armTimeLimit(double seconds) { return armTimeLimit(seconds); }

WCNF* cli_readInstance(const CliOptions& options, FILE** input) {
    InstanceFile file = solver_readInstanceFile(options.path, options.oldFormat);
    *input = file.input;
    if (file.wcnf) return file.wcnf;
    if (file.input) {
        reportReadFailure(options.path, file);
    } else if (file.failure == FileFailure::outOfMemory) {
        std::fputs("c Out of memory\n", stderr);
    } else if (file.failure == FileFailure::readFailed) {
        reportReadFailure(options.path, file);
    } else if (file.failure == FileFailure::spoolFailed) {
        std::fprintf(stderr, "c Could not copy \"%s\" to a temporary file: %s.\n", options.path, std::strerror(file.error));
    } else {
        std::fprintf(stderr, "c Could not open file \"%s\".\n", options.path);
    }
    return nullptr;
}

bool cli_setUpSolver(LorvaneSolver* solver, const CliOptions& options, WCNF* wcnf,
                     void (*announced)(void* data, const Result* stored), void* announcedData) {
    cli.verboseLines = options.verbose;
    cli.anytimeLines = options.anytime;
    solver->settings = options.settings;
    solver_setInstance(solver, wcnf, true);
    solver->blockReportSignals = true;
    cli.announced = announced;
    cli.announcedData = announcedData;
    solver->onStore = observeStore;
    solver->onStoreData = solver;
    if (options.verbose) solver->log = logLine;

    bool ready = solver_prepare(solver);
    if (ready) {
        if (solver->flipsFactorOverflow)
            std::fputs("c warning: the configured maxFlipsFactor caused an overflow\n", stderr);
        if (options.verbose) {
            printInstanceShape(solver->work, solver->params, solver->removedLiterals, solver->removedClauses);
            std::fprintf(stderr, "c seed %u, maxTries %llu, maxFlips %llu\n", solver->seed,
                         static_cast<unsigned long long>(solver->params.maxTries),
                         static_cast<unsigned long long>(solver->params.maxFlips));
        }
        ready = solver_allocate(solver);
    }
    if (!ready) {
        if (solver->error == SolverError::tooLarge)
            reportTooLarge();
        else if (!solver->setUpStopped)  // the command line's stops are its signals: never so
            std::fputs("c Out of memory\n", stderr);
        return false;
    }
    if (options.verbose) printStartBuilder(solver);
    return true;
}

void cli_publishSolver(const LorvaneSolver* solver) { cli.solver.store(solver, std::memory_order_release); }

void cli_startSignalThread(LorvaneSolver* solver) {
    // The workers publish while a signal may come: one thread waits for the
    // signals instead of a handler, and reports under the result's lock.
    blockReportSignals();
    try {
        std::thread(reportOnSignal, solver).detach();
    } catch (...) {
        // No reporter: a signal stays pending until the end's report.
    }
}

bool cli_claimReport(LorvaneSolver* solver) {
    // From here on no signal may start a second report or read the buffers
    // being released; a pending one dies with the process.
    blockReportSignals();
    std::lock_guard<std::mutex> claim(cli.claimLock);
    std::lock_guard<std::mutex> lock(solver->resultLock);
    if (cli.reportClaimed) return false;
    cli.reportClaimed = 1;
    return true;
}

bool cli_printResult(const Result& result, uint64_t numVariables) { return printResult(result, numVariables); }

bool cli_writeReport(const Result& result, uint64_t numVariables) { return writeReport(result, numVariables); }

void cli_setOutput(int fd) { cli.outputFd = fd; }

void cli_noteImprovement(const LorvaneSolver* solver, const Result* stored) { noteImprovement(solver, stored); }

void cli_writeFinalStatistics() { writeFinalStatistics(); }

void cli_printWorkerStatistics(const LorvaneSolver* solver) { printWorkerStatistics(solver); }

void cli_blockReportSignals() { blockReportSignals(); }

}  // namespace Lorvane
