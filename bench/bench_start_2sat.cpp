// The 2-SAT lookahead start on the instances named on the command line (a
// folder stands for its instance files; default: the shared benchmark
// instances), in the clause order and view the solve driver gives it, after
// the random start of initVars for a few seeds.
//
// usage: bench_start_2sat [-a] [-k SEEDS] [-r REPEATS] FILE|DIR...
//   -a: also the instances whose hard phase starts with the decimation
//   -k: seeds 1 to SEEDS (default 3)
//   -r: calls per seed (default 1); the fastest one counts, which on a
//       shared machine is the figure least disturbed by the others
//
// Per instance and seed: the literals of the hard 2-clauses, the size of the
// routine's scratch area, the seconds of one lorv_2sat call and a hash of the
// start assignment it leaves (FNV-1a over Variable.value and the result), so
// that two builds can be compared assignment for assignment.

#include "../src/search/params.cpp"
#include "../src/search/memory_plan.cpp"
#include "../src/search/clause_order.cpp"
#include "../src/search/driver.cpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/input.h"
#include "io/reader.h"
#include "support.h"

using namespace Lorvane;

namespace {

using Clock = std::chrono::steady_clock;

uint64_t assignmentHash(const WCNF* wcnf, int result) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint64_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) mix(wcnf->variables[i].value);
    mix(static_cast<uint64_t>(result));
    return hash;
}

WCNF* readSimplified(const std::string& path) {
    InputError error;
    FILE* input = openInstance(path.c_str(), &error);
    if (!input) return nullptr;
    uint64_t errorLine = 0;
    WCNF* wcnf = wcnfFromMaxSAT22(input, &errorLine);
    std::fclose(input);
    if (!wcnf) return nullptr;
    uint64_t removedLiterals, removedClauses;
    if (simplifyWCNF(wcnf, &removedLiterals, &removedClauses)) {
        deleteWCNF(wcnf);
        return nullptr;
    }
    return wcnf;
}

}  // namespace

int main(int argc, char** argv) {
    bool all = false;
    unsigned seeds = 3;
    unsigned repeats = 1;
    std::vector<std::string> files =
        benchArguments(argc, argv, {{"-a", &all, nullptr}, {"-k", nullptr, &seeds}, {"-r", nullptr, &repeats}});
    if (files.empty()) return 1;
    std::printf("%-40s %9s %9s %9s %9s %10s %5s %4s %9s %16s\n", "instance", "vars", "clauses", "hard2", "lits2",
                "scratch_MB", "2sat", "seed", "2sat_s", "hash");
    for (const std::string& file : files) {
        WCNF* wcnf = readSimplified(file);
        if (!wcnf) {
            std::printf("%-40s failed\n", instanceName(file).c_str());
            continue;
        }
        Params params{};
        params.maxTries = UINT64_MAX;
        lorv_params(wcnf, &params);
        params.maxFlips = wcnf->numVariables * 10;
        std::vector<uint64_t> varCounts(wcnf->numVariables + 1);
        MemoryRequirements req;
        uint64_t size = lorv_calcMemoryRequirements(wcnf, varCounts.data(), &req);
        uint64_t literals = 0;
        for (uint64_t i = 0; i < wcnf->numVariables; ++i) literals += varCounts[i];
        uint8_t* block = static_cast<uint8_t*>(std::malloc(size + 8));
        std::vector<uint8_t> assignment(wcnf->numVariables + 1);
        Result result = {2, kNoCost, assignment.data()};
        SearchState state;
        Params hardParams;
        prepareSearch(wcnf, &params, block, &req, &state, &hardParams);
        uint64_t numClauses = wcnf->numClauses;
        wcnf->numClauses = wcnf->numHardClauses;
        bool twoSat = wcnf->numHardClauses != 0 && lorv_startsWithTwoSat(wcnf, &req);
        if (twoSat || (all && wcnf->numHardClauses != 0)) {
            for (unsigned seed = 1; seed <= seeds; ++seed) {
                double seconds = 1e30;
                int outcome = 0;
                for (unsigned repeat = 0; repeat < repeats || repeat == 0; ++repeat) {
                    lorv_srand(seed);
                    initVars(wcnf, &result, &testGenerator);
                    wcnf->numClauses = req.twoSat.numHard2Clauses;
                    Clock::time_point start = Clock::now();
                    outcome = lorv_2sat(wcnf, state.twoSatBuffer, &req.twoSat);
                    seconds = std::min(seconds, std::chrono::duration<double>(Clock::now() - start).count());
                    wcnf->numClauses = wcnf->numHardClauses;
                }
                std::printf("%-40s %9llu %9llu %9llu %9llu %10.1f %5s %4u %9.4f %016llx\n", instanceName(file).c_str(),
                            static_cast<unsigned long long>(wcnf->numVariables),
                            static_cast<unsigned long long>(numClauses),
                            static_cast<unsigned long long>(req.twoSat.numHard2Clauses),
                            static_cast<unsigned long long>(literals), static_cast<double>(req.twoSatBuffer) / 1e6,
                            twoSat ? "yes" : "no", seed, seconds,
                            static_cast<unsigned long long>(assignmentHash(wcnf, outcome)));
                std::fflush(stdout);
            }
        }
        wcnf->numClauses = numClauses;
        std::free(block);
        deleteWCNF(wcnf);
    }
    return 0;
}
