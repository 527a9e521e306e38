// The first pass of the reader: lines, clause lines and a bound on the
// literals, counted over blocks of whole lines with GCC's vector extension.
// Uses io/blocks and io/scan.
#include "io/line_count.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "io/blocks.h"

namespace {

// The first pass looks at every byte 16 at a time (GCC's vector extension,
// portable SIMD): a byte of a vector is all ones where a comparison holds.
typedef unsigned char Bytes __attribute__((vector_size(16)));

Bytes loadBytes(const char* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool isOtherLine(char first, bool old) { return first == 'c' || first == '\0' || (old && first == 'p'); }

}  // namespace

void countLines(const char* p, const char* complete, bool old, LineCounts* counts) {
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
                          uint64_t* literalBound) {
    LineSource source;
    *readFailed = false;
    *literalBound = 0;
    *noMemory = openSource(&source, stream);
    if (*noMemory) return 0;
    LineCounts counts{};
    char* lines;
    char* complete;
    while (nextLines(&source, &lines, &complete)) countLines(lines, complete, format.old, &counts);
    std::free(source.buffer);
    *noMemory = source.noMemory;
    *readFailed = std::ferror(stream) != 0;
    *literalBound = counts.lowBytes;
    return counts.lines - counts.others;
}
