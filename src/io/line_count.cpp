// The first pass of the one-thread read over a stream. Uses io/blocks and
// io/line_count's counting.
#include "io/line_count.h"

#include <cstdlib>

#include "io/blocks.h"

namespace Lorvane {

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

}  // namespace Lorvane
