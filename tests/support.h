// Helpers shared by the tests and benchmarks: loading instances (plain or
// compressed) and building small ones from text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/wcnf.h"
#include "search/random.h"

using namespace Lorvane;

// The tests' own generator: the library keeps one per solver and none of its
// own, so the tests that call its routines one by one draw from this one,
// with rand()'s start-up state (seed 1) before any lorv_srand.
extern RandomState testGenerator;
inline void lorv_srand(unsigned seed) { lorv_srand(&testGenerator, seed); }
inline int lorv_rand() { return lorv_randFrom(&testGenerator); }
inline int lorv_peekRand() { return lorv_peekRandFrom(&testGenerator); }

// A 128-bit cost in decimal.
std::string toDecimal(unsigned __int128 number);
// Reads an instance file; .xz/.gz/.bz2 are decompressed by the system tools.
// Returns null (and a message in *error when given) on failure.
WCNF* loadInstance(const std::string& path, std::string* error = nullptr);
// Reads an instance from WCNF 2022 text.
WCNF* instanceFromText(const std::string& text);
// The instance written back in the 2022 format.
std::string writeInstance(const WCNF* wcnf);
// The shared data folder beside the project, or "" when it is absent.
std::string sharedDir();
// The instance files (*.wcnf.xz) of the shared benchmark folder, sorted.
std::vector<std::string> benchInstances();

// For the benchmarks: the instance files named on the command line (a folder
// stands for its *.wcnf[.xz|.gz|.bz2] files in name order), or the shared
// benchmark instances when none is named.
std::vector<std::string> instanceArguments(int argc, char** argv);
// A benchmark's command line: the options of the table (a flag alone sets
// *set; a flag with a number sets *value), then instanceArguments of the
// rest. Empty, with a message, when no instance is found.
struct BenchOption {
    const char* flag;
    bool* set;        // for a flag without a value
    unsigned* value;  // for a flag with a number after it
};
std::vector<std::string> benchArguments(int argc, char** argv, const std::vector<BenchOption>& options);
// The file name without its folder, compression and ".wcnf" suffixes.
std::string instanceName(const std::string& path);
// loadInstance that says why on standard error when it fails.
WCNF* loadInstanceOrSay(const std::string& path);
