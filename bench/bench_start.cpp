// Everything before the first flip, stage by stage, on the instances named on
// the command line (a folder stands for its instance files; default: the
// shared benchmark instances), plain or compressed.
//
// usage: bench_start [-s SEED] [-n] [-r] [-t SECONDS] FILE|DIR...
//   -n: without the first store; -r: the read alone (no later stage, no
//   first store); -t: give up waiting for the first store after SECONDS
//   (default 120), as when the hard clauses stay unsatisfied that long
//
// Per instance, each in a child process of its own (so that the peak RSS is
// the instance's alone), the stages as the program runs them:
//   read       openInstance + wcnfFromMaxSAT22 (decompression included)
//   simplify   simplifyWCNF
//   plan       lorv_params, the memory plan and the allocation of the block
//   start      the first start assignment: the clause reordering, initVars
//              and the 2-SAT lookahead or the decimation of the hard phase
//   init       resetWeights + initAlgo of that first start
// then, in a second child, the time from the start to the first stored
// result of lorv_solve with the same seed (the answer an anytime run prints
// first), and the peak RSS of that run (getrusage ru_maxrss).
// read_MB is the peak RSS of the stages child right after the read, the
// reader's own peak. MB/s is the size of the text over the read time; wc_s is the time of
// `wc -l` on the same file in the same run (after `xz -dc` and the like for a
// compressed one), for scale.

#include "../src/search/params.cpp"
#include "../src/search/memory_plan.cpp"
#include "../src/search/clause_order.cpp"
#include "../src/search/driver.cpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long peakKilobytes() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string decompressor(const std::string& path) {
    for (auto [suffix, tool] : {std::pair{".xz", "xz -dc"}, {".gz", "gzip -dc"}, {".bz2", "bzip2 -dc"}})
        if (path.ends_with(suffix)) return tool;
    return "";
}

// Seconds of `wc -l` over the text of the file.
double wcSeconds(const std::string& path) {
    std::string tool = decompressor(path);
    std::string command = tool.empty() ? "wc -l < '" + path + "' > /dev/null" : tool + " '" + path + "' | wc -l > /dev/null";
    Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return since(start);
}

// Bytes of the instance's text.
uint64_t textBytes(const std::string& path) {
    std::string tool = decompressor(path);
    if (tool.empty()) {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }
    FILE* p = popen((tool + " '" + path + "' | wc -c").c_str(), "r");
    unsigned long long bytes = 0;
    if (p) {
        if (std::fscanf(p, "%llu", &bytes) != 1) bytes = 0;
        pclose(p);
    }
    return bytes;
}

struct Loaded {
    WCNF* wcnf;
    FILE* input;
};

bool readOnly = false;

Loaded readAndSimplify(const std::string& path, double* readSeconds, double* simplifySeconds, long* readPeak = nullptr) {
    Clock::time_point start = Clock::now();
    InputError error;
    FILE* input = openInstance(path.c_str(), &error);
    if (!input) return {nullptr, nullptr};
    uint64_t errorLine = 0;
    WCNF* wcnf = wcnfFromMaxSAT22(input, &errorLine);
    *readSeconds = since(start);
    if (readPeak) *readPeak = peakKilobytes();
    if (!wcnf) {
        std::fprintf(stderr, "c %s: read failed (%llu)\n", path.c_str(), static_cast<unsigned long long>(errorLine));
        return {nullptr, input};
    }
    start = Clock::now();
    uint64_t removedLiterals, removedClauses;
    if (simplifyWCNF(wcnf, &removedLiterals, &removedClauses)) {
        deleteWCNF(wcnf);
        return {nullptr, input};
    }
    *simplifySeconds = since(start);
    return {wcnf, input};
}

struct Plan {
    Params params;
    uint64_t* varCounts;
    MemoryRequirements req;
    uint8_t* block;
    uint8_t* assignment;
};

// As main: parameters, the flip limit of the default factor, the memory plan
// and its allocations.
Plan makePlan(WCNF* wcnf, unsigned seed) {
    Plan plan{};
    plan.params.maxTries = UINT64_MAX;
    lorv_params(wcnf, &plan.params);
    plan.params.maxFlips = wcnf->numVariables * 10;
    lorv_srand(seed);
    plan.varCounts = static_cast<uint64_t*>(std::malloc(wcnf->numVariables * 8 + 8));
    uint64_t size = lorv_calcMemoryRequirements(wcnf, plan.varCounts, &plan.req);
    plan.block = static_cast<uint8_t*>(std::malloc(size + 8));
    plan.assignment = static_cast<uint8_t*>(std::malloc(wcnf->numVariables + 1));
    return plan;
}

// Child 1: the stages one by one, as lorv_solve runs them up to the first
// flip of the first try.
void stages(const std::string& path, unsigned seed, int out) {
    double read = 0, simplify = 0;
    long readPeak = 0;
    Loaded loaded = readAndSimplify(path, &read, &simplify, &readPeak);
    WCNF* wcnf = loaded.wcnf;
    if (!wcnf) _exit(1);
    char line[512];
    if (readOnly) {
        uint64_t occurrences = 0;
        for (uint64_t v = 0; v < wcnf->numVariables; ++v) occurrences += wcnf->variables[v].numLiterals;
        int n = std::snprintf(line, sizeof line, "%llu %llu %llu %.3f 0 0 0 0 0 %ld %ld\n",
                              static_cast<unsigned long long>(wcnf->numVariables),
                              static_cast<unsigned long long>(wcnf->numClauses),
                              static_cast<unsigned long long>(occurrences), read, readPeak, readPeak);
        if (write(out, line, static_cast<size_t>(n)) != n) _exit(1);
        _exit(0);
    }
    Clock::time_point start = Clock::now();
    Plan plan = makePlan(wcnf, seed);
    double planned = since(start);

    start = Clock::now();
    Result result = {2, kNoCost, plan.assignment};
    SearchState state;
    // The block cut, the reordering and the flip's clause layout, as lorv_solve does.
    Params hardParams;
    prepareSearch(wcnf, &plan.params, plan.block, &plan.req, &state, &hardParams);
    uint64_t numClauses = wcnf->numClauses;
    double lists = since(start);
    start = Clock::now();
    const Params* phase = &plan.params;
    initVars(wcnf, &result, &testGenerator);
    if (wcnf->numHardClauses != 0) {
        phase = &hardParams;
        wcnf->numClauses = wcnf->numHardClauses;
        if (lorv_startsWithTwoSat(wcnf, &plan.req)) {
            wcnf->numClauses = plan.req.twoSat.numHard2Clauses;
            lorv_2sat(wcnf, state.twoSatBuffer, &plan.req.twoSat);
            wcnf->numClauses = wcnf->numHardClauses;
        } else {
            lorv_decimation(wcnf, state.decimationBuffer, &plan.req.decimation, hardParams.bmsSize, false,
                            &testGenerator);
        }
    }
    double startAssignment = since(start);

    start = Clock::now();
    resetWeights(wcnf, phase, &state);
    Cost cost;
    initAlgo(wcnf, &state, &cost);
    double init = since(start);
    wcnf->numClauses = numClauses;

    uint64_t occurrences = 0;
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) occurrences += wcnf->variables[v].numLiterals;
    int n = std::snprintf(line, sizeof line, "%llu %llu %llu %.3f %.3f %.3f %.3f %.3f %.3f %ld %ld\n",
                          static_cast<unsigned long long>(wcnf->numVariables),
                          static_cast<unsigned long long>(wcnf->numClauses),
                          static_cast<unsigned long long>(occurrences), read, simplify, planned, lists, startAssignment,
                          init, readPeak, peakKilobytes());
    if (write(out, line, static_cast<size_t>(n)) != n) _exit(1);
    _exit(0);
}

Clock::time_point runStart;
int firstStoreOut = -1;

void reportFirstStore(void*, const Result*) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "%.3f %ld\n", since(runStart), peakKilobytes());
    if (write(firstStoreOut, line, static_cast<size_t>(n)) != n) _exit(1);
    _exit(0);
}

unsigned firstStoreSeconds = 120;

// Child 2: the program's own path, from the start to the first store.
void firstStore(const std::string& path, unsigned seed, int out) {
    alarm(firstStoreSeconds);  // the default action ends the child: no figure
    runStart = Clock::now();
    double read = 0, simplify = 0;
    Loaded loaded = readAndSimplify(path, &read, &simplify);
    if (!loaded.wcnf) _exit(1);
    Plan plan = makePlan(loaded.wcnf, seed);
    Result result = {2, kNoCost, plan.assignment};
    firstStoreOut = out;
    SearchContext context = {};
    context.random = testGenerator;
    context.onStore = reportFirstStore;
    lorv_solve(loaded.wcnf, &plan.params, plan.block, &plan.req, &result, &context);
    // Solved without a store (an empty hard clause): no first result.
    if (write(out, "- -\n", 4) != 4) _exit(1);
    _exit(0);
}

// Runs the routine in a child and returns what it wrote, or "" on failure.
std::string inChild(void (*routine)(const std::string&, unsigned, int), const std::string& path, unsigned seed) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        routine(path, seed, fds[1]);
        _exit(1);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

}  // namespace

int main(int argc, char** argv) {
    unsigned seed = 1;
    bool withoutFirstStore = false;
    std::vector<std::string> files = benchArguments(
        argc, argv,
        {{"-n", &withoutFirstStore, nullptr}, {"-r", &readOnly, nullptr}, {"-t", nullptr, &firstStoreSeconds}, {"-s", nullptr, &seed}});
    if (files.empty()) return 1;
    const bool withFirstStore = !withoutFirstStore && !readOnly;
    std::printf("%-40s %9s %9s %10s %7s %7s %7s %7s %7s %7s %7s %7s %7s %8s %7s %9s %7s %7s\n", "instance", "vars",
                "clauses", "occs", "MB", "read_s", "MB/s", "read_MB", "simp_s", "plan_s", "lists_s", "start_s", "init_s",
                "first_s", "wc_s", "peak_MB", "B/cl", "B/occ");
    for (const std::string& file : files) {
        double wc = wcSeconds(file);
        uint64_t bytes = textBytes(file);
        std::string staged = inChild(stages, file, seed);
        std::string first = withFirstStore ? inChild(firstStore, file, seed) : "";
        unsigned long long vars = 0, clauses = 0, occs = 0;
        double read = 0, simplify = 0, plan = 0, lists = 0, start = 0, init = 0;
        long readPeak = 0, stagePeak = 0;
        if (std::sscanf(staged.c_str(), "%llu %llu %llu %lf %lf %lf %lf %lf %lf %ld %ld", &vars, &clauses, &occs,
                        &read, &simplify, &plan, &lists, &start, &init, &readPeak, &stagePeak) != 11) {
            std::printf("%-40s failed\n", instanceName(file).c_str());
            continue;
        }
        char firstSeconds[32] = "-";
        long peak = stagePeak;
        double firstValue;
        long firstPeak;
        if (std::sscanf(first.c_str(), "%lf %ld", &firstValue, &firstPeak) == 2) {
            std::snprintf(firstSeconds, sizeof firstSeconds, "%.3f", firstValue);
            if (firstPeak > peak) peak = firstPeak;
        }
        // The compressed form of an instance keeps its suffix, so that both rows tell apart.
        std::string name = instanceName(file);
        for (const char* suffix : {".xz", ".gz", ".bz2"})
            if (file.ends_with(suffix)) name += suffix;
        double megabytes = static_cast<double>(bytes) / 1e6;
        double peakBytes = static_cast<double>(peak) * 1024.0;
        std::printf("%-40s %9llu %9llu %10llu %7.1f %7.3f %7.0f %7.1f %7.3f %7.3f %7.3f %7.3f %7.3f %8s %7.3f %9.1f %7.0f %7.1f\n",
                    name.c_str(), vars, clauses, occs, megabytes, read,
                    read > 0 ? megabytes / read : 0.0, static_cast<double>(readPeak) * 1024.0 / 1e6, simplify, plan,
                    lists, start, init, firstSeconds, wc,
                    peakBytes / 1e6, clauses ? peakBytes / static_cast<double>(clauses) : 0.0,
                    occs ? peakBytes / static_cast<double>(occs) : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
