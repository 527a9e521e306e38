// The reader's own (for the units of io/ only): the first pass, which counts
// the lines of whole blocks 16 bytes at a time (inline, as the reads' loops
// call it per block). Uses io/scan (and, in its unit, io/blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "io/scan.h"

namespace Lorvane {

// The first pass looks at every byte 16 at a time (GCC's vector extension,
// portable SIMD): a byte of a vector is all ones where a comparison holds.
typedef unsigned char Bytes __attribute__((vector_size(16)));

inline Bytes loadBytes(const char* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// What the first pass counts over whole lines: their number, those that are
// no clause lines (a comment, a NUL first, the older format's header), and
// the bytes up to ' ': every literal slot is a run of white space, which
// holds at least one of them, so they bound the literals from above.
struct LineCounts {
    uint64_t lines;
    uint64_t others;
    uint64_t lowBytes;
};

inline bool isOtherLine(char first, bool old) { return first == 'c' || first == '\0' || (old && first == 'p'); }

// Adds the counts of the whole lines [p, complete), which end with a line
// feed; old: the older format, whose header is no clause line either.
// Inline: each caller's `old` is then a constant where it is known.
inline void countLines(const char* p, const char* complete, bool old, LineCounts* counts) {
    // The first byte starts a line; every other line starts behind a feed,
    // which the vectors find by a second load one byte before the first.
    counts->others += isOtherLine(*p, old);
    const char* q = p + 1;
    Bytes others = {}, feeds = {}, low = {};
    unsigned rounds = 0;
    auto flush = [&] {
        for (unsigned i = 0; i < sizeof(Bytes); ++i) {
            counts->others += others[i];
            counts->lines += feeds[i];
            counts->lowBytes += low[i];
        }
        others = feeds = low = Bytes{};
        rounds = 0;
    };
    Bytes header;
    for (unsigned i = 0; i < sizeof(Bytes); ++i) header[i] = old ? 'p' : 'c';
    for (; complete - q >= static_cast<ptrdiff_t>(sizeof(Bytes)); q += sizeof(Bytes)) {
        Bytes here = loadBytes(q);
        Bytes before = loadBytes(q - 1);
        Bytes first = (Bytes)(here == 'c') | (Bytes)(here == 0) | (Bytes)(here == header);
        others -= (Bytes)(before == '\n') & first;
        feeds -= (Bytes)(before == '\n');
        low -= (Bytes)(before <= ' ');
        if (++rounds == 255) flush();  // a byte counts up to 255
    }
    flush();
    for (; q < complete; ++q) {
        counts->others += q[-1] == '\n' && isOtherLine(*q, old);
        counts->lines += q[-1] == '\n';
        counts->lowBytes += static_cast<unsigned char>(q[-1]) <= ' ';
    }
    // The last byte, a line feed, ends the last line.
    counts->lines += 1;
    counts->lowBytes += 1;
}

// The first pass: counts the clause lines and the bytes that bound the
// literals (LineCounts); *readFailed tells a read error apart from the end of
// the stream.
uint64_t countClauseLines(FILE* stream, const LineFormat& format, bool* readFailed, bool* noMemory,
                          uint64_t* literalBound);

}  // namespace Lorvane
