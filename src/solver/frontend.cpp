// The solver layer's offering to the command lines. See solver/frontend.h.
// Uses io/input, io/reader and the search's interface.

#include "solver/frontend.h"

#include <cerrno>

#include "io/input.h"
#include "io/reader.h"
#include "search/search.h"

namespace Lorvane {

// On failure wcnf stays null and failure names the cause; once the input has opened, input is
// still set in the returned record even when parsing fails.
InstanceFile solver_readInstanceFile(const char* path, bool oldFormat) {
    InstanceFile file = {nullptr, nullptr, FileFailure::none, 0, 0};
    InputError inputError;
    file.input = openInstance(path, &inputError);
    if (!file.input) {
        // Read before anything else runs, since a later library call may overwrite errno.
        file.error = errno;
        switch (inputError) {
        case InputError::outOfMemory: file.failure = FileFailure::outOfMemory; break;
        case InputError::readFailed: file.failure = FileFailure::readFailed; break;
        case InputError::spoolFailed: file.failure = FileFailure::spoolFailed; break;
        default: file.failure = FileFailure::cannotOpen; break;
        }
        return file;
    }
    uint64_t errorLine = 0;
    file.wcnf = oldFormat ? wcnfFromOldFormat(file.input, &errorLine) : wcnfFromMaxSAT22(file.input, &errorLine);
    if (file.wcnf) return file;
    // errorLine carries either a line number or a reserved value, and 0 with no instance means
    // memory ran out, so the reserved values are ruled out before it counts as a syntax error.
    if (errorLine == kInstanceTooLarge)
        file.failure = FileFailure::tooLarge;
    else if (errorLine == 0)
        file.failure = FileFailure::outOfMemory;
    else if (errorLine == kUnstableInput)
        file.failure = FileFailure::unstable;
    else if (errorLine == kReadFailed)
        file.failure = FileFailure::readFailed;
    else
        file.failure = FileFailure::syntax;
    // A position in the text only when failure is syntax; otherwise it repeats the reserved value
    // or 0.
    file.line = errorLine;
    return file;
}

sigset_t solver_reportSignals() { return lorv_reportSignals(); }

bool solver_startsWithTwoSat(const LorvaneSolver* s) { return lorv_startsWithTwoSat(s->work, &s->requirements); }

// Expects one byte of 0 or 1 per variable, as each is compared directly with negated: value 0 with
// negated 1 makes the literal true. A clause without literals counts as falsified.
bool solver_costOf(const LorvaneSolver* s, const uint8_t* assignment, Cost* cost) {
    const WCNF* w = s->work;
    Cost sum = 0;
    for (uint64_t c = 0; c < w->numClauses; ++c) {
        const Clause& clause = w->clauses[c];
        bool satisfied = false;
        for (uint64_t i = 0; i < clause.numLiterals && !satisfied; ++i)
            satisfied = assignment[clause.literals[i].variable] != clause.literals[i].negated;
        if (satisfied) continue;
        // Weight 0 marks a hard clause; cost is left unwritten.
        if (clause.weight == 0) return false;
        sum += clause.weight;
    }
    *cost = sum;
    return true;
}

namespace {

// An invertible scramble, so distinct inputs stay distinct; 0 maps to 0.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

}  // namespace

// Wrapping sums make the result independent of clause order and of literal order within a clause.
uint64_t solver_instanceFingerprint(const LorvaneSolver* s) {
    const WCNF* w = s->work;
    // The constant keeps swapped counts, such as 3 and 5 against 5 and 3, from giving equal sums.
    uint64_t sum = mix(w->numVariables) + mix(w->numClauses ^ 0x9e3779b97f4a7c15ULL);
    for (uint64_t c = 0; c < w->numClauses; ++c) {
        const Clause& clause = w->clauses[c];
        uint64_t literals = 0;
        for (uint64_t k = 0; k < clause.numLiterals; ++k)
            literals += mix(uint64_t{clause.literals[k].variable} << 1 | clause.literals[k].negated);
        // Mixing per clause ties literals to their clause: bare sums would match for (1 2)(3 4)
        // and (1 3)(2 4). Adding 1 keeps a hard clause's weight from mixing to 0.
        sum += mix(literals ^ mix(clause.weight + 1));
    }
    return sum;
}

}  // namespace Lorvane
