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

#include "2SAT.h"
#include "decimation.h"
#include "instance_builder.h"
#include "support.h"

namespace {

constexpr uint64_t kHardBmsSize = 50;
constexpr double kMinSeconds = 0.2;
constexpr int kMinCalls = 5;
constexpr int kMaxCalls = 2000;

using Clock = std::chrono::steady_clock;

void randomAssignment(WCNF* wcnf) {
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) wcnf->variables[i].value = std::rand() % 1000000 < 500000;
}

// Average microseconds per call; the random start is not timed.
double timeDecimation(WCNF* wcnf, const DecimationMemoryRequirements* req, uint8_t* scratch) {
    double seconds = 0;
    int calls = 0;
    while (calls < kMaxCalls && (calls < kMinCalls || seconds < kMinSeconds)) {
        randomAssignment(wcnf);
        Clock::time_point start = Clock::now();
        lorv_decimation(wcnf, scratch, req, kHardBmsSize, calls > 0);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++calls;
    }
    return seconds / calls * 1e6;
}

double timeTwoSat(WCNF* wcnf, const TwoSatMemoryRequirements* req, uint8_t* scratch) {
    double seconds = 0;
    int calls = 0;
    while (calls < kMaxCalls && (calls < kMinCalls || seconds < kMinSeconds)) {
        randomAssignment(wcnf);
        Clock::time_point start = Clock::now();
        lorv_2sat(wcnf, scratch, req);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++calls;
    }
    return seconds / calls * 1e6;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char* suffix : {".xz", ".gz", ".bz2"})
        if (endsWith(name, suffix)) name.resize(name.size() - std::string(suffix).size());
    if (endsWith(name, ".wcnf")) name.resize(name.size() - 5);
    return name;
}

bool isInstanceFile(const std::string& name) {
    for (const char* suffix : {".wcnf", ".wcnf.xz", ".wcnf.gz", ".wcnf.bz2"})
        if (endsWith(name, suffix)) return true;
    return false;
}

// A directory argument stands for its instance files, in name order.
void addArgument(const std::string& arg, std::vector<std::string>* files) {
    std::error_code error;
    if (!std::filesystem::is_directory(arg, error)) {
        files->push_back(arg);
        return;
    }
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(arg, error)) {
        std::string path = entry.path().string();
        if (entry.is_regular_file(error) && isInstanceFile(path)) found.push_back(path);
    }
    if (error) std::fprintf(stderr, "c %s: %s\n", arg.c_str(), error.message().c_str());
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) addArgument(argv[i], &files);
    if (files.empty()) files = benchInstances();
    if (files.empty()) {
        std::fprintf(stderr, "c no benchmark instances found\n");
        return 1;
    }
    std::srand(1);
    std::printf("%-46s %8s %8s %8s %8s %14s %12s\n", "instance", "vars", "clauses", "hard", "hard2", "decimation_us",
                "2sat_us");
    for (const std::string& file : files) {
        std::string error;
        WCNF* wcnf = loadInstance(file, &error);
        if (!wcnf) {
            std::fprintf(stderr, "c %s: %s\n", file.c_str(), error.c_str());
            continue;
        }
        // Planned on the whole instance, as the memory plan does.
        uint64_t allClauses = wcnf->numClauses;
        DecimationMemoryRequirements decimationReq;
        Scratch decimationScratch(lorv_decimation_calcMemoryRequirements(wcnf, &decimationReq));
        std::vector<uint64_t> varCounts(wcnf->numVariables);
        TwoSatMemoryRequirements twoSatReq;
        Scratch twoSatScratch(lorv_2sat_calcMemoryRequirements(wcnf, varCounts.data(), &twoSatReq));

        wcnf->numClauses = moveToFront(wcnf, isHardClause);
        uint64_t hard2 = moveToFront(wcnf, isHardTwoClause);
        double decimationUs = timeDecimation(wcnf, &decimationReq, decimationScratch.bytes());
        wcnf->numClauses = hard2;
        double twoSatUs = timeTwoSat(wcnf, &twoSatReq, twoSatScratch.bytes());
        wcnf->numClauses = allClauses;

        std::printf("%-46s %8lu %8lu %8lu %8lu %14.1f %12.1f\n", baseName(file).c_str(),
                    static_cast<unsigned long>(wcnf->numVariables), static_cast<unsigned long>(allClauses),
                    static_cast<unsigned long>(wcnf->numHardClauses), static_cast<unsigned long>(hard2), decimationUs,
                    twoSatUs);
        std::fflush(stdout);
        deleteWCNF(wcnf);
    }
    return 0;
}
