#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/reader_target.h"
#include "fuzz/solver_target.h"


namespace {

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

using Target = const char* (*)(const uint8_t*, size_t);

void expectNoFault(const std::string& dir, Target target = fuzzReaderInput) {
    for (const std::string& path : filesIn(dir)) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        const char* fault = target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(fault, nullptr) << path << ": " << fault;
    }
}

}  // namespace

// Every input that ever made the fuzzer report a fault, without libFuzzer;
// the sanitizer build catches the memory faults among them.
TEST(FuzzRegressions, EveryFindingPasses) { expectNoFault(LORVANE_TESTS_DIR "/fuzz/regressions"); }

// The seeds pass too, so that the fuzzer starts from inputs without faults.
TEST(FuzzRegressions, SeedsPass) {
    expectNoFault(LORVANE_TESTS_DIR "/fuzz/corpus");
    expectNoFault(LORVANE_TESTS_DIR "/cnf");
}

// The whole solver's target on its seeds, its findings and the small
// instances of tests/cnf.
TEST(FuzzRegressions, SolverSeedsAndFindingsPass) {
    expectNoFault(LORVANE_TESTS_DIR "/fuzz/solver_corpus", fuzzSolverInput);
    expectNoFault(LORVANE_TESTS_DIR "/fuzz/solver_regressions", fuzzSolverInput);
    expectNoFault(LORVANE_TESTS_DIR "/cnf", fuzzSolverInput);
}
