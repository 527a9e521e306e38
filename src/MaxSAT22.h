// Reader and writers of the MaxSAT Evaluation 2022 WCNF text format.
#pragma once

#include <cstdint>
#include <cstdio>

#include "wcnf.h"

// errorLine value after a failed read when the stream could not be read
// twice to the same clause lines (not rewindable, or changed between passes).
constexpr uint64_t kUnstableInput = UINT64_MAX;

// Reads an instance in two passes. On failure returns null and sets
// *errorLine to the 1-based line of the first syntax error, to 0 when memory
// ran out (left untouched if even the instance record could not be made), or
// to kUnstableInput.
WCNF* wcnfFromMaxSAT22(FILE* stream, uint64_t* errorLine);
bool wcnfVariablesToMaxSAT22(FILE* stream, const uint8_t* values, uint64_t numVariables);
bool wcnfToMaxSAT22(FILE* stream, const WCNF* wcnf);

uint64_t findNumClauses(FILE* stream);
int parseClause(char* line, WCNF* wcnf);
bool readUInt(char** cursor, uint64_t* value);
void skipWhitespace(char** cursor);
uint64_t findNumLiterals(const char* cursor);
bool allocateMoreVariables(uint64_t numVariables, WCNF* wcnf);
bool addLitPtrsToVars(WCNF* wcnf);
