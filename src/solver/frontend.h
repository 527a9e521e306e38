// What the command lines (src/cli/) take from the layers below, offered by
// the solver layer so that they reach no engine, reader or stream directly:
// reading an instance file with the kind of a failure, the report signals,
// the start builder a run chose, and an assignment's exact cost and an
// instance's fingerprint for results that come from elsewhere. Uses
// solver/solver.h.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>

#include "solver/solver.h"

namespace Lorvane {

// Why an instance file could not be had; the command line words each kind.
enum class FileFailure {
    none,
    cannotOpen,   // error: errno of the open
    outOfMemory,  // while opening or reading
    readFailed,   // the input could not be read, or its compressed data is corrupt
    spoolFailed,  // the temporary copy could not be made; error: its errno
    syntax,       // line: the 1-based line of the error
    tooLarge,     // more clauses, variables or literals than the instance records hold
    unstable      // two reads of it gave different texts
};

struct InstanceFile {
    WCNF* wcnf;    // null on failure
    FILE* input;   // open for the run when the read succeeded or failed in the parse; the caller closes it
    FileFailure failure;
    uint64_t line;
    int error;
};

// Opens a path (or "-" for standard input; plain or compressed) and reads
// it in the 2022 format or the one before it.
InstanceFile solver_readInstanceFile(const char* path, bool oldFormat);

// The signals whose handler or thread prints the report; the search blocks
// them while it changes the result.
sigset_t solver_reportSignals();

// After solver_allocate: whether the hard phase of this run starts from the
// 2-SAT lookahead (otherwise from decimation, or without hard clauses from a
// random or stored assignment).
bool solver_startsWithTwoSat(const LorvaneSolver* s);

// The exact cost of an assignment (numVariables bytes, 0 or 1) on the
// instance the solver works on, after solver_prepare; false when it
// falsifies a hard clause.
bool solver_costOf(const LorvaneSolver* s, const uint8_t* assignment, Cost* cost);

// A fingerprint of the instance the solver works on, whatever order its
// clauses are kept in (a sum of one mixed word per clause: its weight and
// literals), so that processes can tell whether they read the same one.
uint64_t solver_instanceFingerprint(const LorvaneSolver* s);

}  // namespace Lorvane
