// Times the inner loop of the search, selectVariable then flipVariable, from a
// random assignment with the instance's own parameters, on every instance of
// the shared benchmark folder and on the *.wcnf files of the directories
// given as arguments.
//
// usage: bench_engine_flips [DIR...]   (LORVANE_BENCH_SECONDS: time per instance, default 2)
//
// "ns/occ" is the time per occurrence of the flipped variables, the walk that
// a flip makes, so that instances of different density compare.

#include "../src/Lorvane.cpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_support.h"
#include "support.h"

namespace {

struct Timing {
    uint64_t flips = 0;
    uint64_t occurrences = 0;
    double seconds = 0;
};

Timing timeSearch(WCNF* wcnf, double budget) {
    StateBlock sb;
    cutStateBlock(wcnf, &sb);
    SearchState* s = &sb.state;
    Params params{};
    lorv_params(wcnf, &params);
    lorv_srand(1);
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) wcnf->variables[v].value = lorv_rand() % 2;
    resetWeights(wcnf, &params, s);
    uint64_t cost = 0;
    initAlgo(wcnf, s, &cost);

    Timing t;
    uint64_t bestCost = UINT64_MAX;
    auto start = std::chrono::steady_clock::now();
    bool solved = false;
    while (!solved && t.seconds < budget) {
        for (int i = 0; i < 4096; ++i) {
            if (s->numFalsifiedHard + s->numFalsifiedSoft == 0) {
                solved = true;  // nothing left to improve
                break;
            }
            bool hardFalsified = s->numFalsifiedHard != 0;
            if (!hardFalsified && cost < bestCost) bestCost = cost;
            Variable* v = selectVariable(wcnf, &params, bestCost, cost, hardFalsified, s);
            flipVariable(v, wcnf, s, &cost);
            t.occurrences += v->numLiterals;
            ++t.flips;
        }
        t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("LORVANE_BENCH_SECONDS");
    double budget = env ? std::atof(env) : 2.0;
    std::vector<std::string> files = instanceArguments(argc, argv);

    std::printf("%-44s %9s %9s %9s %12s %8s\n", "instance", "vars", "clauses", "occ/flip", "flips/s", "ns/occ");
    for (const std::string& file : files) {
        WCNF* wcnf = loadInstanceOrSay(file);
        if (!wcnf) continue;
        Timing t = timeSearch(wcnf, budget);
        if (t.seconds == 0) t.seconds = 1e-9;
        double perFlip = t.flips ? double(t.occurrences) / double(t.flips) : 0;
        double nsPerOcc = t.occurrences ? t.seconds * 1e9 / double(t.occurrences) : 0;
        std::printf("%-44s %9llu %9llu %9.1f %12.0f %8.2f\n", instanceName(file).c_str(),
                    static_cast<unsigned long long>(wcnf->numVariables),
                    static_cast<unsigned long long>(wcnf->numClauses), perFlip, double(t.flips) / t.seconds,
                    nsPerOcc);
        std::fflush(stdout);
        deleteWCNF(wcnf);
    }
    return 0;
}
