// A large regular file read in pieces, on several threads at once.
//
// The file is cut at line feeds into pieces, each read by one thread with
// pread. The first pass counts each piece's clause lines and literal bound,
// which place its clause records and its stretch of the literal store; the
// second parses every piece into its place, and the stretches are then
// closed up. Whatever a piece holds that this cannot take as the one-thread
// read would (a syntax error, a variable beyond the records, a file that
// changed, a failed read, memory) makes the read start again on one thread,
// so that every error, and its line, stays exactly that read's.
//
// Uses io/blocks, io/line_count, io/builder, io/parse_wcnf22,
// io/occurrences, io/parallel and model/memory.
#include "io/piece_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/blocks.h"
#include "io/builder.h"
#include "io/line_count.h"
#include "io/occurrences.h"
#include "io/parallel.h"
#include "io/parse_wcnf22.h"
#include "model/memory.h"

namespace Lorvane {

namespace {

constexpr unsigned kMaxPieces = 2 * kMaxWorkers;
#ifndef LORVANE_READ_BLOCK
constexpr uint64_t kSplitMinBytes = uint64_t{16} << 20;
constexpr uint64_t kPieceMinBytes = uint64_t{4} << 20;
#else
const uint64_t& kSplitMinBytes = testReadSizes.splitMinBytes;
const uint64_t& kPieceMinBytes = testReadSizes.pieceMinBytes;
#endif

struct Piece {
    uint64_t begin;  // the file's bytes [begin, end), whole lines
    uint64_t end;
    LineCounts counts;
    uint64_t firstClause;   // its first clause record
    uint64_t firstLiteral;  // its stretch of the store, counts.lowBytes long
    uint64_t numLiterals;
    uint64_t numHardClauses;
    uint64_t highest;  // its highest variable number
    bool failed;
};

struct PieceJobs {
    int fd;
    WCNF* wcnf;
    Piece* pieces;
};

uint64_t clauseLines(const LineCounts& counts) { return counts.lines - counts.others; }

void countPiece(void* context, unsigned i) {
    PieceJobs* jobs = static_cast<PieceJobs*>(context);
    Piece* piece = &jobs->pieces[i];
    LineSource source;
    if (openRange(&source, jobs->fd, piece->begin, piece->end)) {
        piece->failed = true;
        return;
    }
    char* lines;
    char* complete;
    while (nextLines(&source, &lines, &complete)) countLines(lines, complete, false, &piece->counts);
    std::free(source.buffer);
    piece->failed = source.noMemory || source.readFailed;
}

// The clause lines of a piece into its records and stretch; false on
// anything the one-thread read must see for itself.
bool parsePieceLines(LineSource* source, Builder* b, uint64_t clauses) {
    WCNF* view = b->wcnf;
    char* lines;
    char* complete;
    while (nextLines(source, &lines, &complete)) {
        const char* line = lines;
        while (line != complete) {
            if (!isClauseLine(line)) {
                line = feedFrom(line, complete) + 1;
                continue;
            }
            if (view->numClauses == clauses) return false;
            const char* feed;
            if (parsePlainClause<false>(line, b, &feed)) {
                line = feed + 1;
                continue;
            }
            const char* terminator;
            if (parseClause(line, b, &terminator) != 0) return false;
            line = feedFrom(terminator + 1, complete) + 1;
        }
    }
    return !source->noMemory && !source->readFailed && view->numClauses == clauses;
}

void parsePiece(void* context, unsigned i) {
    PieceJobs* jobs = static_cast<PieceJobs*>(context);
    Piece* piece = &jobs->pieces[i];
    uint64_t clauses = clauseLines(piece->counts);
    WCNF view{};
    view.clauses = jobs->wcnf->clauses + piece->firstClause;
    view.literalStore = jobs->wcnf->literalStore + piece->firstLiteral;
    std::memset(view.clauses, 0, clauses * sizeof(Clause));
    Builder b{&view, 0, piece->counts.lowBytes, kMaxVariables, nullptr, 0, true};
    LineSource source;
    if (openRange(&source, jobs->fd, piece->begin, piece->end)) {
        piece->failed = true;
        return;
    }
    piece->failed = !parsePieceLines(&source, &b, clauses);
    std::free(source.buffer);
    piece->numLiterals = b.numLiterals;
    piece->numHardClauses = view.numHardClauses;
    piece->highest = view.numVariables;
}

// The start of the line that holds byte `at` - 1 or comes after it (the
// size when none does); UINT64_MAX when a read failed.
uint64_t lineStartFrom(int fd, uint64_t at, uint64_t size) {
    char window[4096];
    for (uint64_t from = at - 1; from < size;) {
        ssize_t n = pread(fd, window, sizeof window, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return UINT64_MAX;
        const char* feed = static_cast<const char*>(std::memchr(window, '\n', static_cast<size_t>(n)));
        if (feed) return from + static_cast<uint64_t>(feed - window) + 1;
        from += static_cast<uint64_t>(n);
    }
    return size;
}

// Cuts [0, size) into up to `wanted` pieces of whole lines; their number, 0
// when a read failed.
unsigned cutPieces(int fd, uint64_t size, unsigned wanted, Piece* pieces) {
    unsigned n = 0;
    uint64_t begin = 0;
    for (unsigned i = 1; i <= wanted; ++i) {
        uint64_t end = i == wanted ? size : lineStartFrom(fd, size / wanted * i, size);
        if (end == UINT64_MAX) return 0;
        if (end <= begin) continue;
        pieces[n++] = Piece{begin, end, {}, 0, 0, 0, 0, 0, false};
        begin = end;
    }
    return n;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Closes up the pieces' stretches of the store, in order: each moves down
// onto the end of the one before.
uint64_t closeUpStretches(Literal* store, const Piece* pieces, unsigned n) {
    uint64_t used = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (pieces[i].firstLiteral != used)
            std::memmove(store + used, store + pieces[i].firstLiteral, pieces[i].numLiterals * sizeof(Literal));
        used += pieces[i].numLiterals;
    }
    return used;
}

bool joinPieces(Builder* b, const Piece* pieces, unsigned n, const ReadPlan& plan) {
    WCNF* wcnf = b->wcnf;
    for (unsigned i = 0; i < n; ++i) {
        wcnf->numClauses += clauseLines(pieces[i].counts);
        wcnf->numHardClauses += pieces[i].numHardClauses;
        if (pieces[i].highest > wcnf->numVariables) wcnf->numVariables = pieces[i].highest;
    }
    b->numLiterals = closeUpStretches(wcnf->literalStore, pieces, n);
    if (b->numLiterals >= kMaxLiterals) return false;
    if (wcnf->numVariables != 0 && checkVariables(b, wcnf->numVariables) != 0) return false;
    return !linkInstance(b, plan);
}

}  // namespace

// The instance read in pieces, or null when the one-thread read must read
// it (everything made here is then freed, and the stream is untouched).
WCNF* readInPieces(FILE* stream, const ReadPlan& plan) {
    int fd = fileno(stream);
    struct stat before;
    if (fd < 0 || fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) || std::ftell(stream) != 0) return nullptr;
    uint64_t size = static_cast<uint64_t>(before.st_size);
    unsigned wanted = plan.pieces;
    if (wanted == 0) {
        uint64_t bySize = size / kPieceMinBytes;
        uint64_t twoPerThread = 2 * uint64_t{plan.threads};
        wanted = size < kSplitMinBytes ? 1 : static_cast<unsigned>(bySize < twoPerThread ? bySize : twoPerThread);
    }
    if (wanted > kMaxPieces) wanted = kMaxPieces;
    if (wanted < 2 || plan.threads < 2 || size == 0) return nullptr;
    Piece pieces[kMaxPieces];
    unsigned n = cutPieces(fd, size, wanted, pieces);
    if (n == 0) return nullptr;

    Builder b{static_cast<WCNF*>(std::calloc(1, sizeof(WCNF))), 0, 0, 0, nullptr, 0, false};
    if (!b.wcnf) return nullptr;
    PieceJobs jobs{fd, b.wcnf, pieces};
    runJobs(n, countPiece, &jobs);
    uint64_t clauses = 0;
    uint64_t bound = 0;
    bool failed = false;
    for (unsigned i = 0; i < n; ++i) {
        pieces[i].firstClause = clauses;
        pieces[i].firstLiteral = bound;
        clauses += clauseLines(pieces[i].counts);
        bound += pieces[i].counts.lowBytes;
        failed |= pieces[i].failed;
    }
    WCNF* wcnf = b.wcnf;
    bool placed = !failed && clauses != 0 && clauses < kMaxOccurrenceClauses && bound <= SIZE_MAX / sizeof(Literal);
    if (placed) {
        wcnf->clauses = static_cast<Clause*>(allocateLarge(clauses * sizeof(Clause)));
        wcnf->literalStore = static_cast<Literal*>(allocateLarge(bound * sizeof(Literal)));
        b.literalCapacity = bound;
        placed = wcnf->clauses && wcnf->literalStore;
    }
    if (placed) {
        runJobs(n, parsePiece, &jobs);
        for (unsigned i = 0; i < n; ++i) failed |= pieces[i].failed;
        struct stat after;
        placed = !failed && fstat(fd, &after) == 0 && sameFile(before, after) && joinPieces(&b, pieces, n, plan);
    }
    std::free(b.counts);
    if (!placed) deleteWCNF(wcnf);
    releaseWorkerMemory();
    return placed ? wcnf : nullptr;
}

}  // namespace Lorvane
