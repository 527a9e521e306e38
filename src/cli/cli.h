// What the two command lines share (lorvane, and lorvane-mpi on a cluster):
// the options, reading the instance with its error messages, setting up the
// solver, the report and its signals. One process runs one command line, so
// the report's state lives here, where a signal handler can reach it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "solver/solver.h"

namespace Lorvane {

struct CliOptions {
    const char* path;
    SolverSettings settings;  // its time limit stays 0: the command line's own alarm ends the run
    double timeLimit;         // seconds; 0: none
    bool anytime;
    bool verbose;
    bool oldFormat;
};

// Records the start of the run; the elapsed times count from here.
void cli_startClock();
uint64_t cli_elapsedMillis();

// Installs the handlers of SIGTERM and SIGINT that report from the stored
// result; false (with its message written) when that failed.
bool cli_installReportHandlers();

// What the report's lines include besides the result: -v's statistics and
// progress lines, -a's "o" lines (cli/options.cpp sets them).
void cli_setReportLines(bool verbose, bool anytime);

// Parses the command line as argp does, which exits on a usage error.
// `about` is the program's line for --help.
void cli_parseOptions(int argc, char** argv, const char* about, CliOptions* options);

// Delivers SIGALRM when the limit, counted from the clock's start, runs
// out; the handler then reports as on SIGTERM. False when it failed.
bool cli_armTimeLimit(double seconds);

// Opens and reads the instance; on failure writes why (the command line's
// messages) and returns null. *input stays open for the run.
WCNF* cli_readInstance(const CliOptions& options, FILE** input);

// Gives the solver its options and instance, prepares it (with -v the
// instance's shape, parameters and seed) and takes its memory. `announced`
// (with data) is called in every store after the report's own lines, under
// the result's lock. False with its message written when it failed.
bool cli_setUpSolver(LorvaneSolver* solver, const CliOptions& options, WCNF* wcnf,
                     void (*announced)(void* data, const Result* stored), void* announcedData);

// From here on a signal reports from this solver's result.
void cli_publishSolver(const LorvaneSolver* solver);

// With several threads: blocks the report signals and starts the thread
// that waits for them and reports under the result's lock.
void cli_startSignalThread(LorvaneSolver* solver);

// Blocks the report signals and claims the run's one report (under the
// result's lock): no signal starts another. False when one was already
// claimed.
bool cli_claimReport(LorvaneSolver* solver);

// The end's report on standard output with stdio; true when it could not be
// written (its message is written).
bool cli_printResult(const Result& result, uint64_t numVariables);
// The same lines written with write(2) on the report's descriptor
// (standard output unless cli_setOutput chose another); false when the
// write failed.
bool cli_writeReport(const Result& result, uint64_t numVariables);
// Where cli_writeReport and the "o" lines go.
void cli_setOutput(int fd);
// An "o" line (with -a) and, with -v, the "improved" line, as every store
// prints them; the caller holds the result's lock.
void cli_noteImprovement(const LorvaneSolver* solver, const Result* stored);

// The closing statistics (-v): tries, flips, times; then each worker's.
void cli_writeFinalStatistics();
void cli_printWorkerStatistics(const LorvaneSolver* solver);

// Blocks SIGINT, SIGTERM and SIGALRM in the calling thread (and the threads
// it starts later).
void cli_blockReportSignals();

}  // namespace Lorvane
