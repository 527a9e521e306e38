#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/reader_target.h"

namespace {

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

void expectNoFault(const std::string& dir) {
    for (const std::string& path : filesIn(dir)) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        const char* fault = fuzzReaderInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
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
