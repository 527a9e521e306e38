// The reader of WCNF text, the io layer's public header: the formats of the
// MaxSAT Evaluation 2022 and before, the plans of a read on threads, the
// error kinds of a failed read, and the text helpers the tests' reference
// reader shares. Uses model/wcnf; the writers are io/writer.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/wcnf.h"

namespace Lorvane {

// errorLine values after a failed read that are not line numbers: the stream
// could not be read twice to the same clause lines (it cannot be rewound, or
// it changed between the passes), or reading it failed part way.
constexpr uint64_t kUnstableInput = UINT64_MAX;
constexpr uint64_t kReadFailed = UINT64_MAX - 1;
// The instance has more clause lines than its records can name (2^31).
constexpr uint64_t kInstanceTooLarge = UINT64_MAX - 2;

// Reads an instance in two passes; its literals and occurrences lie in the
// two stores of WCNF. A soft weight is 1 to 2^63 - 1; a line with a larger
// one is a syntax error. On failure returns null and sets *errorLine to the
// 1-based line of the first syntax error, to 0 when memory ran out (left
// untouched if even the instance record could not be made), or to
// kUnstableInput / kReadFailed / kInstanceTooLarge.
WCNF* wcnfFromMaxSAT22(FILE* stream, uint64_t* errorLine);
// How a read shares its work among threads: a regular file of the 2022
// format is cut into `pieces` pieces read at once (0: by its size, none below
// 16 MiB; 1: never), and the occurrence store of at least fillMinLiterals
// literals is filled by `threads` threads. Every plan reads the same
// instance and fails the same way.
constexpr uint64_t kFillMinLiterals = uint64_t{1} << 20;
struct ReadPlan {
    unsigned threads;  // at most kMaxWorkers
    unsigned pieces;
    uint64_t fillMinLiterals;
};
// workerCount() threads, pieces by size, kFillMinLiterals.
ReadPlan defaultReadPlan();
// wcnfFromMaxSAT22 with a plan of its own; *inPieces (when not null) tells
// whether the file was read in pieces.
WCNF* wcnfFromMaxSAT22Planned(FILE* stream, uint64_t* errorLine, const ReadPlan& plan, bool* inPieces);
// Reads the format before 2022: a "p wcnf NV NC TOP" header (weight >= TOP
// is hard), "p wcnf NV NC" (every clause soft) or "p cnf NV NC" (clauses of
// literals only, each soft with weight 1). TOP may be as large as
// 2^64 - 1, but a soft weight is 1 to 2^63 - 1, as in the 2022 format.
// Fails as wcnfFromMaxSAT22 does; a malformed, missing or repeated header,
// or a clause count other than the header's, is a syntax error of the
// header's line.
WCNF* wcnfFromOldFormat(FILE* stream, uint64_t* errorLine);

// The number of clause lines; rewinds the stream.
uint64_t findNumClauses(FILE* stream);
// Helpers on NUL-terminated text (readUInt is model/text.h's): white space;
// the literal slots of the rest of a line (maximal runs of white space up to
// its line feed).
void skipWhitespace(char** cursor);
uint64_t findNumLiterals(const char* cursor);

}  // namespace Lorvane
