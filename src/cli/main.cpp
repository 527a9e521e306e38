// Lorvane: stochastic local search for weighted partial MaxSAT.
//
// usage: lorvane [OPTION...] FILE
//
//   -t, --maxTries=NUM        maximum number of tries (outer loop), default UINT64_MAX
//   -l, --maxFlips=NUM        maximum number of flips per try (inner loop)
//   -f, --maxFlipsFactor=NUM  maxFlips = variables * NUM when -l is not given, default 10 (100 with -c on weighted instances)
//   -T, --timeLimit=SECONDS   report the best result and stop after SECONDS of wall-clock time
//   -s, --seed=NUM            seed of the random generator (default: the time in seconds)
//   -a, --anytime             print an "o" line whenever a better result is stored
//   -v, --verbose             statistics as "c " lines on standard error
//   -O, --oldFormat           read the WCNF format before 2022 ("p wcnf NV NC TOP")
//   -c, --complete            a SAT-based search beside the local search (proofs)
//
// Reads one instance in the MaxSAT Evaluation 2022 WCNF format and prints the
// best assignment found as "s", "o" and "v" lines, at the end of the search or
// when SIGINT or SIGTERM stops it. Diagnostics go to standard error as "c "
// lines. Exit status: 0 for a report, 1 when the input cannot be read or
// memory runs out, argp's status for usage errors.

#include <cstdio>
#include <new>

#include "cli/cli.h"
#include "solver/solver.h"

using namespace Lorvane;

int main(int argc, char** argv) {
    CliOptions options;
    cli_startClock();
    if (!cli_installReportHandlers()) return 1;
    cli_parseOptions(argc, argv, "Try to solve MaxSAT problem read from FILE using Lorvane", &options);
    if (options.timeLimit > 0 && !cli_armTimeLimit(options.timeLimit)) {
        std::fputs("c Failed to set the time limit\n", stderr);
        return 1;
    }

    FILE* input = nullptr;
    WCNF* wcnf = cli_readInstance(options, &input);
    if (!wcnf) {
        if (input) std::fclose(input);
        return 1;
    }

    LorvaneSolver* solver = new (std::nothrow) LorvaneSolver();
    if (!solver) {
        std::fputs("c Out of memory\n", stderr);
        deleteWCNF(wcnf);
        std::fclose(input);
        return 1;
    }
    int status = 0;
    if (!cli_setUpSolver(solver, options, wcnf, nullptr, nullptr)) {
        status = 1;
    } else {
        cli_publishSolver(solver);
        if (solver->settings.threads > 1) cli_startSignalThread(solver);
        bool ran = solver_run(solver);
        cli_claimReport(solver);
        if (!ran) {
            std::fputs("c Out of memory\n", stderr);
            status = 1;
        } else {
            if (cli_printResult(solver->result, solver->numVariables)) status = 1;
            if (options.verbose) {
                cli_writeFinalStatistics();
                cli_printWorkerStatistics(solver);
            }
        }
    }
    solver_finish(solver);
    solver_release(solver);
    delete solver;
    std::fclose(input);
    return status;
}
