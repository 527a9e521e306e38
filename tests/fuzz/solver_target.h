// The whole solver's fuzz target as a plain function, so that libFuzzer and
// the ordinary test build feed inputs through the same code.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the bytes as an instance in the 2022 format (inputs that do not read,
// or have more than 16 variables or more than a few thousand clause-
// assignment pairs to try, are skipped), solves it through the C interface
// with the seed and settings drawn from its first 8 bytes, and checks every
// claim of the result against brute force over all assignments: a reported
// cost is the assignment's, which satisfies every hard clause (and every
// assumption); OPTIMUM means no assignment costs less; UNSATISFIABLE means
// none satisfies the hard clauses; a proven lower bound is at most the
// optimum. Returns null when every claim held, or what went wrong.
const char* fuzzSolverInput(const uint8_t* data, size_t size);
