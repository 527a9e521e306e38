// The reader scans large blocks read with fread, so any FILE* serves (memory
// streams without a descriptor included), and parses numbers by hand; a large
// regular file is read in pieces by several threads at once. Its
// results are those of a reader that takes the stream line by line with
// getline and converts numbers with strtoull: a line's text ends at its line
// feed or at its first NUL byte, and every rule of the reader's units is
// stated in those terms.
//
// This unit holds the entry points and the one-thread read of both formats,
// which tries the read in pieces first. Uses the reader's units of io/,
// io/parallel, model/wcnf and model/memory.
#include "io/reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/blocks.h"
#include "io/builder.h"
#include "io/line_count.h"
#include "io/occurrences.h"
#include "io/parallel.h"
#include "io/parse_old.h"
#include "io/parse_wcnf22.h"
#include "io/piece_reader.h"
#include "io/scan.h"
#include "model/memory.h"

namespace Lorvane {

namespace {

WCNF* failRead(Builder* b, char* buffer, uint64_t* errorLine, uint64_t why) {
    std::free(buffer);
    std::free(b->counts);
    deleteWCNF(b->wcnf);
    *errorLine = why;
    return nullptr;
}

WCNF* readInstance(FILE* stream, uint64_t* errorLine, LineFormat format, const ReadPlan& plan, bool* inPieces) {
    if (inPieces) *inPieces = false;
    if (!format.old) {
        if (WCNF* read = readInPieces(stream, plan)) {
            if (inPieces) *inPieces = true;
            return read;
        }
    }
    Builder b{static_cast<WCNF*>(std::calloc(1, sizeof(WCNF))), 0, 0, 0, nullptr, 0, false};
    if (!b.wcnf) return nullptr;
    WCNF* wcnf = b.wcnf;

    bool readFailed;
    bool noMemory;
    uint64_t literalBound;
    uint64_t counted = countClauseLines(stream, format, &readFailed, &noMemory, &literalBound);
    if (noMemory) return failRead(&b, nullptr, errorLine, 0);
    if (readFailed) return failRead(&b, nullptr, errorLine, kReadFailed);
    if (counted == 0 && !format.old) return wcnf;
    // Occurrence entries name a clause in 31 bits.
    if (counted >= kMaxOccurrenceClauses) return failRead(&b, nullptr, errorLine, kInstanceTooLarge);
    // A pipe cannot be rewound; its second pass would read nothing.
    if (std::fseek(stream, 0, SEEK_SET) != 0) return failRead(&b, nullptr, errorLine, kUnstableInput);
    std::clearerr(stream);

    if (counted != 0) {
        wcnf->clauses = static_cast<Clause*>(allocateLarge(counted * sizeof(Clause)));
        if (!wcnf->clauses) return failRead(&b, nullptr, errorLine, 0);
        std::memset(wcnf->clauses, 0, counted * sizeof(Clause));
    }
    // The literal store at its bound at once, if that can be had: it then
    // never grows (a growth would copy it), and what it does not use is never
    // touched and is given back at the end. Without it, it grows as needed.
    if (literalBound != 0 && literalBound <= SIZE_MAX / sizeof(Literal)) {
        Literal* store = static_cast<Literal*>(allocateLarge(literalBound * sizeof(Literal)));
        if (store) {
            wcnf->literalStore = store;
            b.literalCapacity = literalBound;
        }
    }

    LineSource source;
    if (openSource(&source, stream)) return failRead(&b, nullptr, errorLine, 0);
    uint64_t lineNumber = 0;
    char* lines;
    char* complete;
    while (nextLines(&source, &lines, &complete)) {
        const char* line = lines;
        while (line != complete) {
            ++lineNumber;
            const char* feed;
            if (isHeaderLine(format, line)) {
                feed = feedFrom(line, complete);
                int rc = parseHeaderLine(line, feed, counted, &format);
                if (rc != 0) return failRead(&b, source.buffer, errorLine, rc == 1 ? lineNumber : 0);
                line = feed + 1;
                continue;
            }
            if (!isClauseLine(line)) {
                line = feedFrom(line, complete) + 1;
                continue;
            }
            // More clause lines than counted: the file changed between the passes.
            if (wcnf->numClauses == counted) return failRead(&b, source.buffer, errorLine, kUnstableInput);
            if (!format.old && parsePlainClause(line, &b, &feed)) {
                countBehind(&b);
                line = feed + 1;
                continue;
            }
            const char* terminator;
            int rc = format.old ? parseOldClause(line, &b, format, &terminator) : parseClause(line, &b, &terminator);
            if (rc == 1) return failRead(&b, source.buffer, errorLine, lineNumber);
            if (rc == 2) return failRead(&b, source.buffer, errorLine, 0);
            if (rc == 3) return failRead(&b, source.buffer, errorLine, kInstanceTooLarge);
            countBehind(&b);
            // The line ends at the first line feed behind its terminator.
            line = feedFrom(terminator + 1, complete) + 1;
        }
    }
    if (source.noMemory) return failRead(&b, source.buffer, errorLine, 0);
    if (std::ferror(stream)) return failRead(&b, source.buffer, errorLine, kReadFailed);
    if (wcnf->numClauses != counted) return failRead(&b, source.buffer, errorLine, kUnstableInput);
    // An old-format file without its header: the error is on the first line.
    if (format.old && !format.seenHeader) return failRead(&b, source.buffer, errorLine, 1);
    std::free(source.buffer);
    // Occurrence counts are 32-bit.
    if (b.numLiterals >= kMaxLiterals) return failRead(&b, nullptr, errorLine, kInstanceTooLarge);
    countOccurrences(&b, b.numLiterals);
    if (linkInstance(&b, plan)) return failRead(&b, nullptr, errorLine, 0);
    std::free(b.counts);
    return wcnf;
}

}  // namespace

uint64_t findNumClauses(FILE* stream) {
    bool readFailed;
    bool noMemory;
    uint64_t literalBound;
    uint64_t count = countClauseLines(stream, LineFormat{}, &readFailed, &noMemory, &literalBound);
    rewind(stream);
    return count;
}

ReadPlan defaultReadPlan() { return ReadPlan{workerCount(), 0, kFillMinLiterals}; }

WCNF* wcnfFromMaxSAT22(FILE* stream, uint64_t* errorLine) {
    return readInstance(stream, errorLine, LineFormat{}, defaultReadPlan(), nullptr);
}

WCNF* wcnfFromMaxSAT22Planned(FILE* stream, uint64_t* errorLine, const ReadPlan& plan, bool* inPieces) {
    return readInstance(stream, errorLine, LineFormat{}, plan, inPieces);
}

WCNF* wcnfFromOldFormat(FILE* stream, uint64_t* errorLine) {
    LineFormat format{};
    format.old = true;
    return readInstance(stream, errorLine, format, defaultReadPlan(), nullptr);
}

void skipWhitespace(char** cursor) {
    while (isSpace(**cursor)) ++*cursor;
}

uint64_t findNumLiterals(const char* cursor) { return countSpaceRuns(cursor); }

}  // namespace Lorvane
