// Time per call of the two start-assignment builders on the benchmark
// instances, in the views the solve driver gives them: the decimation on the
// hard clauses after a random assignment, the 2-SAT lookahead on the hard
// 2-clauses.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "search/random.h"
#include "search/two_sat.h"
#include "search/decimation.h"
#include "instance_builder.h"
#include "support.h"

using namespace Lorvane;

namespace {

constexpr uint64_t kHardBmsSize = 50;
constexpr double kMinSeconds = 0.2;
constexpr int kMinCalls = 5;
constexpr int kMaxCalls = 2000;

using Clock = std::chrono::steady_clock;

void randomAssignment(WCNF* wcnf) {
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) wcnf->variables[i].value = lorv_rand() % 1000000 < 500000;
}

// Average microseconds per call of build(first call?); the random start is not timed.
template <typename Build>
double timePerCall(WCNF* wcnf, Build build) {
    double seconds = 0;
    int calls = 0;
    while (calls < kMaxCalls && (calls < kMinCalls || seconds < kMinSeconds)) {
        randomAssignment(wcnf);
        Clock::time_point start = Clock::now();
        build(calls == 0);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++calls;
    }
    return seconds / calls * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files = instanceArguments(argc, argv);
    if (files.empty()) {
        std::fprintf(stderr, "c no benchmark instances found\n");
        return 1;
    }
    lorv_srand(1);
    std::printf("%-46s %8s %8s %8s %8s %14s %12s\n", "instance", "vars", "clauses", "hard", "hard2", "decimation_us",
                "2sat_us");
    for (const std::string& file : files) {
        WCNF* wcnf = loadInstanceOrSay(file);
        if (!wcnf) continue;
        // Planned on the whole instance, as the memory plan does.
        uint64_t allClauses = wcnf->numClauses;
        DecimationMemoryRequirements decimationReq;
        Scratch decimationScratch(lorv_decimation_calcMemoryRequirements(wcnf, &decimationReq));
        std::vector<uint64_t> varCounts(wcnf->numVariables);
        TwoSatMemoryRequirements twoSatReq;
        Scratch twoSatScratch(lorv_2sat_calcMemoryRequirements(wcnf, varCounts.data(), &twoSatReq));

        wcnf->numClauses = moveToFront(wcnf, isHardClause);
        uint64_t hard2 = moveToFront(wcnf, isHardTwoClause);
        double decimationUs = timePerCall(wcnf, [&](bool first) {
            lorv_decimation(wcnf, decimationScratch.bytes(), &decimationReq, kHardBmsSize, !first, &testGenerator);
        });
        wcnf->numClauses = hard2;
        double twoSatUs = timePerCall(wcnf, [&](bool) { lorv_2sat(wcnf, twoSatScratch.bytes(), &twoSatReq); });
        wcnf->numClauses = allClauses;

        std::printf("%-46s %8lu %8lu %8lu %8lu %14.1f %12.1f\n", instanceName(file).c_str(),
                    static_cast<unsigned long>(wcnf->numVariables), static_cast<unsigned long>(allClauses),
                    static_cast<unsigned long>(wcnf->numHardClauses), static_cast<unsigned long>(hard2), decimationUs,
                    twoSatUs);
        std::fflush(stdout);
        deleteWCNF(wcnf);
    }
    return 0;
}
