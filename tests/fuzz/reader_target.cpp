#include "reader_target.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/parallel.h"
#include "io/reader.h"
#include "io/writer.h"
#include "model/wcnf.h"
#include "read_sizes.h"

using namespace Lorvane;

namespace {

using Reader = WCNF* (*)(FILE*, uint64_t*);

// Reads the bytes through an in-memory stream, which rewinds like a file.
// Null with *opened false when the stream itself could not be made.
WCNF* readBytes(Reader reader, const void* data, size_t size, uint64_t* errorLine, bool* opened) {
    // In "r" mode fmemopen never writes to the buffer; a zero size is allowed.
    FILE* stream = fmemopen(const_cast<void*>(data), size, "r");
    *opened = stream != nullptr;
    if (!stream) return nullptr;
    *errorLine = 0;
    WCNF* wcnf = reader(stream, errorLine);
    std::fclose(stream);
    return wcnf;
}

// The links of a complete instance: what the search relies on. Memory in
// proportion to the literals only, not to the variables: a short input can
// name a variable in the millions.
const char* linkFault(const WCNF* wcnf) {
    uint64_t hard = 0;
    // Every literal as (variable, entry), in clause order, then literal order;
    // sorted stably by variable, the list that every variable's entries must
    // spell out in turn.
    std::vector<std::pair<uint64_t, uint32_t>> expected;
    for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
        const Clause* clause = &wcnf->clauses[i];
        if (clause->weight == 0) ++hard;
        if (clause->weight > uint64_t{INT64_MAX}) return "a clause of weight above 2^63 - 1";
        if (clause->numLiterals != 0 && !clause->literals) return "literals missing";
        for (uint64_t k = 0; k < clause->numLiterals; ++k) {
            const Literal* literal = &clause->literals[k];
            if (literal->variable >= wcnf->numVariables) return "a literal beyond numVariables";
            expected.push_back({literal->variable, occurrenceEntry(i, literal->negated)});
        }
    }
    if (hard != wcnf->numHardClauses) return "numHardClauses is not the number of hard clauses";
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    uint64_t next = 0;
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) {
        const Variable* variable = &wcnf->variables[v];
        if (variable->numLiterals != 0 && !variable->literals) return "occurrences missing";
        for (uint64_t k = 0; k < variable->numLiterals; ++k, ++next) {
            if (next == expected.size() || expected[next].first != v) return "an occurrence count differs from the clauses";
            if (variable->literals[k] != expected[next].second) return "an occurrence entry differs from the clauses";
        }
    }
    return next == expected.size() ? nullptr : "occurrence counts differ from the clauses";
}

// After simplification no clause names a variable twice.
const char* repeatFault(const WCNF* wcnf) {
    for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
        const Clause* clause = &wcnf->clauses[i];
        // Clauses are short in inputs of a few kilobytes: pairs are cheap.
        for (uint64_t a = 0; a < clause->numLiterals; ++a)
            for (uint64_t b = a + 1; b < clause->numLiterals; ++b)
                if (clause->literals[a].variable == clause->literals[b].variable)
                    return "a variable twice in a simplified clause";
    }
    return nullptr;
}

// The instance written back; false when memory or a write failed.
bool written(const WCNF* wcnf, std::string* text) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    if (!stream) return false;
    bool failed = wcnfToMaxSAT22(stream, wcnf);
    if (std::fclose(stream) != 0) failed = true;
    if (!failed && buffer) text->assign(buffer, size);
    std::free(buffer);
    return !failed && buffer;
}

// The text the writer made must read back, in the 2022 format, to itself.
const char* roundTripFault(const std::string& text) {
    uint64_t errorLine;
    bool opened;
    WCNF* again = readBytes(wcnfFromMaxSAT22, text.data(), text.size(), &errorLine, &opened);
    if (!again) return opened && errorLine != 0 ? "the reader refuses what the writer wrote" : nullptr;
    std::string twice;
    const char* fault = linkFault(again);
    if (!fault && written(again, &twice) && twice != text) fault = "written text reads back differently";
    deleteWCNF(again);
    return fault;
}

const char* exercise(WCNF* wcnf) {
    if (const char* fault = linkFault(wcnf)) return fault;
    std::string text;
    if (written(wcnf, &text))
        if (const char* fault = roundTripFault(text)) return fault;
    uint64_t removedLiterals, removedClauses;
    if (simplifyWCNF(wcnf, &removedLiterals, &removedClauses)) return nullptr;  // out of memory
    if (const char* fault = linkFault(wcnf)) return fault;
    if (const char* fault = repeatFault(wcnf)) return fault;
    if (written(wcnf, &text))
        if (const char* fault = roundTripFault(text)) return fault;
    return nullptr;
}

// ---- the same bytes read every way the reader has ----

// A read's result: the instance, or the error line it set (0: memory ran
// out); `opened` false when the stream itself could not be made.
struct Outcome {
    WCNF* wcnf;
    uint64_t errorLine;
    bool opened;
};

bool outOfMemory(const Outcome& o) { return o.opened && !o.wcnf && o.errorLine == 0; }

bool sameInstance(const WCNF* a, const WCNF* b) {
    if (a->numVariables != b->numVariables || a->numClauses != b->numClauses ||
        a->numHardClauses != b->numHardClauses)
        return false;
    for (uint64_t i = 0; i < a->numClauses; ++i) {
        const Clause& x = a->clauses[i];
        const Clause& y = b->clauses[i];
        if (x.weight != y.weight || x.numLiterals != y.numLiterals) return false;
        for (uint64_t k = 0; k < x.numLiterals; ++k)
            if (x.literals[k].variable != y.literals[k].variable || x.literals[k].negated != y.literals[k].negated)
                return false;
    }
    for (uint64_t v = 0; v < a->numVariables; ++v) {
        const Variable& x = a->variables[v];
        const Variable& y = b->variables[v];
        if (x.numLiterals != y.numLiterals) return false;
        if (x.numLiterals != 0 && std::memcmp(x.literals, y.literals, x.numLiterals * sizeof *x.literals) != 0)
            return false;
    }
    return true;
}

// Whether `other` is the one-thread read's outcome: the same instance, or
// the same error with the same line. Running out of memory on either side
// compares with nothing: the reads ask for memory differently.
bool sameOutcome(const Outcome& base, const Outcome& other) {
    if (!other.opened || outOfMemory(base) || outOfMemory(other)) return true;
    if (base.wcnf && other.wcnf) return sameInstance(base.wcnf, other.wcnf);
    return !base.wcnf && !other.wcnf && base.errorLine == other.errorLine;
}

Outcome readMemory(Reader reader, const uint8_t* data, size_t size) {
    Outcome o{nullptr, 0, false};
    o.wcnf = readBytes(reader, data, size, &o.errorLine, &o.opened);
    return o;
}

// The bytes as a regular file (in memory, with a descriptor), read in the
// 2022 format with `plan`; *inPieces tells whether it was read in pieces.
Outcome readFile(const uint8_t* data, size_t size, const ReadPlan& plan, bool* inPieces) {
    *inPieces = false;
    Outcome o{nullptr, 0, false};
    int fd = memfd_create("fuzz-reader", MFD_CLOEXEC);
    if (fd < 0) return o;
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return o;
        }
        done += static_cast<size_t>(n);
    }
    FILE* file = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : nullptr;
    if (!file) {
        close(fd);
        return o;
    }
    o.opened = true;
    o.wcnf = wcnfFromMaxSAT22Planned(file, &o.errorLine, plan, inPieces);
    std::fclose(file);
    return o;
}

// Sizes drawn from the bytes themselves, so that a finding replays.
uint64_t hashOf(const uint8_t* data, size_t size) {
    uint64_t h = 14695981039346656037u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211u;
    return h;
}

// The reads of `base`'s bytes that must give its outcome: the one-thread
// read of a memory stream (no descriptor, so never in pieces) with the
// build's block.
const char* otherReadsFault(Reader reader, const Outcome& base, const uint8_t* data, size_t size) {
    uint64_t h = hashOf(data, size);
#ifdef LORVANE_READ_BLOCK
    // Blocks that hold the whole input, as the default build's of 1 MiB do
    // for every fuzz input.
    setTestReadSizes(kLargeReadBlock, kDefaultSplitMinBytes, kDefaultPieceMinBytes);
    Outcome large = readMemory(reader, data, size);
    setTestReadSizes(LORVANE_READ_BLOCK, kDefaultSplitMinBytes, kDefaultPieceMinBytes);
    bool sameAsLarge = sameOutcome(base, large);
    deleteWCNF(large.wcnf);
    if (!sameAsLarge) return "a read in one large block differs from one in tiny blocks";
#endif
    if (reader != wcnfFromMaxSAT22) return nullptr;  // the older format is never read in pieces

    // A file read in pieces on several threads (planned for 4; as many run
    // as the process has CPUs), the occurrences filled by groups: cut into
    // 2 to kMaxPieces pieces, or (in the fuzz build, every other input, so
    // that each input starts threads only once) into pieces chosen by the
    // file's size with thresholds of a few bytes, read in blocks of 1 to 32
    // bytes.
    constexpr unsigned kMostPieces = 2 * kMaxWorkers;
    ReadPlan plan{4, 2 + static_cast<unsigned>((h >> 32) % (kMostPieces - 1)), 0};
#ifdef LORVANE_READ_BLOCK
    bool bySize = h % 2 == 0;
    if (bySize) {
        plan.pieces = 0;
        setTestReadSizes(1 + (h >> 8) % 32, (h >> 16) % 64, 1 + (h >> 24) % 64);
    }
#else
    bool bySize = false;
#endif
    bool inPieces;
    Outcome cut = readFile(data, size, plan, &inPieces);
#ifdef LORVANE_READ_BLOCK
    setTestReadSizes(LORVANE_READ_BLOCK, kDefaultSplitMinBytes, kDefaultPieceMinBytes);
#endif
    bool same = sameOutcome(base, cut);
    deleteWCNF(cut.wcnf);
    if (!same) return "a read in pieces differs from the read on one thread";
    // Of a valid instance that needs little memory, no piece may leave the
    // read to one thread.
    if (!bySize && cut.opened && base.wcnf && base.wcnf->numClauses != 0 && base.wcnf->numVariables <= 4096 &&
        !inPieces)
        return "a valid instance was not read in pieces";
    return nullptr;
}

}  // namespace

const char* fuzzReaderInput(const uint8_t* data, size_t size) {
    // getline's lines: each ends with a line feed, the last one may not.
    uint64_t lines = 0;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n' || i + 1 == size;
    // The older format's missing header is an error of line 1, even of an
    // empty text.
    if (lines == 0) lines = 1;
    for (Reader reader : {wcnfFromMaxSAT22, wcnfFromOldFormat}) {
        Outcome base = readMemory(reader, data, size);
        // A syntax error names a line of the text or memory ran out; the
        // same bytes read twice cannot differ or fail to read.
        const char* fault = base.opened && !base.wcnf && base.errorLine > lines
                                ? "a failed read names no line of the text"
                                : otherReadsFault(reader, base, data, size);
        if (!fault && base.wcnf) fault = exercise(base.wcnf);
        deleteWCNF(base.wcnf);
        if (fault) return fault;
    }
    return nullptr;
}
