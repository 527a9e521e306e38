// The writers of the MaxSAT Evaluation 2022 WCNF text format. Uses
// model/wcnf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "model/wcnf.h"

namespace Lorvane {

// Writes a number of the report (an "o" line's cost, up to 2^128 - 1) in
// decimal into out, which has room for 40 characters; returns its length.
size_t writeReportNumber(unsigned __int128 number, char* out);
// Writes "v " and one digit per variable; true when a write failed.
bool wcnfVariablesToMaxSAT22(FILE* stream, const uint8_t* values, uint64_t numVariables);
// Writes the first numClauses clauses, one line each; true when a write failed.
bool wcnfToMaxSAT22(FILE* stream, const WCNF* wcnf);

}  // namespace Lorvane
