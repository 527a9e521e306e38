// The reader's own (for the units of io/ only): the first pass, which counts
// the lines of whole blocks 16 bytes at a time. Uses io/scan (and, in its
// unit, io/blocks).
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/scan.h"

// What the first pass counts over whole lines: their number, those that are
// no clause lines (a comment, a NUL first, the older format's header), and
// the bytes up to ' ': every literal slot is a run of white space, which
// holds at least one of them, so they bound the literals from above.
struct LineCounts {
    uint64_t lines;
    uint64_t others;
    uint64_t lowBytes;
};

// Adds the counts of the whole lines [p, complete), which end with a line
// feed; old: the older format, whose header is no clause line either.
void countLines(const char* p, const char* complete, bool old, LineCounts* counts);

// The first pass: counts the clause lines and the bytes that bound the
// literals (LineCounts); *readFailed tells a read error apart from the end of
// the stream.
uint64_t countClauseLines(FILE* stream, const LineFormat& format, bool* readFailed, bool* noMemory,
                          uint64_t* literalBound);
