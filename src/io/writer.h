// The writers of the MaxSAT Evaluation 2022 WCNF text format. Uses
// model/wcnf.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/wcnf.h"

namespace Lorvane {

// Writes "v " and one digit per variable; true when a write failed.
bool wcnfVariablesToMaxSAT22(FILE* stream, const uint8_t* values, uint64_t numVariables);
// Writes the first numClauses clauses, one line each; true when a write failed.
bool wcnfToMaxSAT22(FILE* stream, const WCNF* wcnf);

}  // namespace Lorvane
