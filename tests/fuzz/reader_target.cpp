#include "reader_target.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "MaxSAT22.h"
#include "wcnf.h"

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
        if (clause->weight == UINT64_MAX) return "a clause of weight UINT64_MAX";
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

}  // namespace

const char* fuzzReaderInput(const uint8_t* data, size_t size) {
    // getline's lines: each ends with a line feed, the last one may not.
    uint64_t lines = 0;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n' || i + 1 == size;
    // The older format's missing header is an error of line 1, even of an
    // empty text.
    if (lines == 0) lines = 1;
    for (Reader reader : {wcnfFromMaxSAT22, wcnfFromOldFormat}) {
        uint64_t errorLine;
        bool opened;
        WCNF* wcnf = readBytes(reader, data, size, &errorLine, &opened);
        if (!wcnf) {
            // A syntax error names a line of the text or memory ran out; the
            // same bytes read twice cannot differ or fail to read.
            if (opened && errorLine > lines) return "a failed read names no line of the text";
            continue;
        }
        const char* fault = exercise(wcnf);
        deleteWCNF(wcnf);
        if (fault) return fault;
    }
    return nullptr;
}
