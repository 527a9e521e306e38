// Helpers shared by the tests and benchmarks: loading instances (plain or
// compressed) and building small ones from text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wcnf.h"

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
