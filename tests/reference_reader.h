// The reader as it was before it scanned blocks: the stream taken line by
// line with getline, numbers converted with strtoull, one literal array per
// clause and one occurrence array per variable. The tests compare the reader
// with it: the same instances, the same syntax errors on the same lines.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/reader.h"
#include "model/text.h"
#include "model/wcnf.h"

using namespace Lorvane;

namespace reference {

inline int parseClause(char* line, WCNF* wcnf);
inline int parseLiterals(char* cursor, Clause* clause, WCNF* wcnf);
inline bool readUInt(char** cursor, uint64_t* value);
inline void skipWhitespace(char** cursor);
inline uint64_t findNumLiterals(const char* cursor);
inline bool allocateMoreVariables(uint64_t numVariables, WCNF* wcnf);
inline bool addLitPtrsToVars(WCNF* wcnf);

namespace {

// How clause lines are read: the 2022 format, or the older one with a
// "p wcnf NV NC [TOP]" or "p cnf NV NC" header.
struct LineFormat {
    bool old;
    bool seenHeader;
    bool weighted;    // "p wcnf": every clause line starts with its weight
    bool hasTop;
    uint64_t top;     // with hasTop, a weight of at least top is hard
    uint64_t clauses; // the header's clause count
};

bool isClauseLine(const char* line) { return line[0] != 'c' && line[0] != '\0'; }

bool isHeaderLine(const LineFormat& format, const char* line) { return format.old && line[0] == 'p'; }

// isspace of the POSIX locale, inline: the reader calls it for every byte.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtoull would read "-5" as 2^64 - 5: a weight no file means, whose costs
// would then wrap. A minus sign before a weight is refused instead.
bool isNegativeWeight(const char* cursor) {
    while (isSpace(*cursor)) ++cursor;
    return *cursor == '-';
}

// Soft weights are 1 to 2^63 - 1; a hard marker of the old format (a weight
// of at least its top) may be larger.
constexpr uint64_t kMaxSoftWeight = (uint64_t{1} << 63) - 1;

// Releases the instance under construction and reports why.
WCNF* failRead(WCNF* wcnf, char* line, uint64_t* errorLine, uint64_t why) {
    std::free(line);
    deleteWCNF(wcnf);
    *errorLine = why;
    return nullptr;
}

// The first pass: counts the clause lines; *readFailed tells a read error
// apart from the end of the stream.
uint64_t countClauseLines(FILE* stream, const LineFormat& format, bool* readFailed) {
    char* line = nullptr;
    size_t capacity = 0;
    uint64_t count = 0;
    while (getline(&line, &capacity, stream) != -1)
        if (isClauseLine(line) && !isHeaderLine(format, line)) ++count;
    std::free(line);
    *readFailed = std::ferror(stream) != 0;
    return count;
}

// A header token: digits only, as a whole word.
bool readHeaderNumber(char** cursor, uint64_t* value) {
    skipWhitespace(cursor);
    if (**cursor < '0' || **cursor > '9') return true;
    errno = 0;
    *value = std::strtoull(*cursor, cursor, 10);
    return errno == ERANGE || (**cursor != '\0' && !isSpace(**cursor));
}

bool readWord(char** cursor, const char* word) {
    skipWhitespace(cursor);
    size_t n = std::strlen(word);
    if (std::strncmp(*cursor, word, n) != 0 || (*cursor)[n] == '\0' || !isSpace((*cursor)[n])) return true;
    *cursor += n;
    return false;
}

// "p wcnf NV NC [TOP]" or "p cnf NV NC"; true when malformed, repeated, or
// when its clause count is not the number of clause lines.
bool parseHeader(char* line, uint64_t counted, LineFormat* format) {
    if (format->seenHeader) return true;
    char* cursor = line + 1;
    uint64_t variables;
    if (readWord(&cursor, "wcnf") == false) {
        format->weighted = true;
    } else if (readWord(&cursor, "cnf") == false) {
        format->weighted = false;
    } else {
        return true;
    }
    if (readHeaderNumber(&cursor, &variables) || readHeaderNumber(&cursor, &format->clauses)) return true;
    skipWhitespace(&cursor);
    if (*cursor != '\0') {
        if (!format->weighted || readHeaderNumber(&cursor, &format->top) || format->top == 0) return true;
        format->hasTop = true;
        skipWhitespace(&cursor);
        if (*cursor != '\0') return true;
    }
    format->seenHeader = true;
    return format->clauses != counted;
}

// One clause line of the older format, into the next clause record.
int parseOldClause(char* line, WCNF* wcnf, const LineFormat& format) {
    if (!format.seenHeader) return 1;
    Clause* clause = &wcnf->clauses[wcnf->numClauses++];
    char* cursor = line;
    clause->weight = 1;
    if (format.weighted && (*cursor == 'h' || isNegativeWeight(cursor) || readUInt(&cursor, &clause->weight)))
        return 1;
    if (format.hasTop && clause->weight >= format.top) clause->weight = 0;
    if (clause->weight > kMaxSoftWeight) return 1;
    if (clause->weight == 0) ++wcnf->numHardClauses;
    skipWhitespace(&cursor);
    return parseLiterals(cursor, clause, wcnf);
}

WCNF* readInstance(FILE* stream, uint64_t* errorLine, LineFormat format) {
    WCNF* wcnf = static_cast<WCNF*>(std::calloc(1, sizeof(WCNF)));
    if (!wcnf) return nullptr;

    bool readFailed;
    uint64_t counted = countClauseLines(stream, format, &readFailed);
    if (readFailed) return failRead(wcnf, nullptr, errorLine, kReadFailed);
    if (counted == 0 && !format.old) return wcnf;
    // A pipe cannot be rewound; its second pass would read nothing.
    if (std::fseek(stream, 0, SEEK_SET) != 0) return failRead(wcnf, nullptr, errorLine, kUnstableInput);
    std::clearerr(stream);

    if (counted != 0) {
        wcnf->clauses = static_cast<Clause*>(std::calloc(counted, sizeof(Clause)));
        if (!wcnf->clauses) return failRead(wcnf, nullptr, errorLine, 0);
    }

    char* line = nullptr;
    size_t capacity = 0;
    uint64_t lineNumber = 0;
    while (getline(&line, &capacity, stream) != -1) {
        ++lineNumber;
        if (isHeaderLine(format, line)) {
            if (parseHeader(line, counted, &format)) return failRead(wcnf, line, errorLine, lineNumber);
            continue;
        }
        // More clause lines than counted: the file changed between the passes.
        if (isClauseLine(line) && wcnf->numClauses == counted)
            return failRead(wcnf, line, errorLine, kUnstableInput);
        int rc = !isClauseLine(line) ? 0 : format.old ? parseOldClause(line, wcnf, format) : parseClause(line, wcnf);
        if (rc == 1) return failRead(wcnf, line, errorLine, lineNumber);
        if (rc == 2) return failRead(wcnf, line, errorLine, 0);
    }
    if (std::ferror(stream)) return failRead(wcnf, line, errorLine, kReadFailed);
    if (wcnf->numClauses != counted) return failRead(wcnf, line, errorLine, kUnstableInput);
    // An old-format file without its header: the error is on the first line.
    if (format.old && !format.seenHeader) return failRead(wcnf, line, errorLine, 1);
    std::free(line);
    if (addLitPtrsToVars(wcnf)) return failRead(wcnf, nullptr, errorLine, 0);
    return wcnf;
}

}  // namespace

inline uint64_t findNumClauses(FILE* stream) {
    bool readFailed;
    uint64_t count = countClauseLines(stream, LineFormat{}, &readFailed);
    rewind(stream);
    return count;
}

inline WCNF* wcnfFromMaxSAT22(FILE* stream, uint64_t* errorLine) { return readInstance(stream, errorLine, LineFormat{}); }

inline WCNF* wcnfFromOldFormat(FILE* stream, uint64_t* errorLine) {
    LineFormat format{};
    format.old = true;
    return readInstance(stream, errorLine, format);
}

inline int parseClause(char* line, WCNF* wcnf) {
    if (!isClauseLine(line)) return 0;
    Clause* clause = &wcnf->clauses[wcnf->numClauses++];
    char* cursor = line;
    if (isNegativeWeight(cursor) || readUInt(&cursor, &clause->weight) || clause->weight > kMaxSoftWeight) return 1;
    if (clause->weight == 0) ++wcnf->numHardClauses;
    skipWhitespace(&cursor);
    return parseLiterals(cursor, clause, wcnf);
}

inline int parseLiterals(char* cursor, Clause* clause, WCNF* wcnf) {
    uint64_t slots = findNumLiterals(cursor);
    clause->numLiterals = slots;
    if (slots == 0) return *cursor == '0' ? 0 : 1;
    if (slots > SIZE_MAX / sizeof(Literal)) return 2;
    clause->literals = static_cast<Literal*>(std::calloc(slots, sizeof(Literal)));
    if (!clause->literals) return 2;
    clause->numLiterals = 0;

    while (*cursor != '0') {
        bool negated = false;
        if (*cursor == '-') {
            negated = true;
            ++cursor;
        }
        uint64_t number;
        if (*cursor == 'h' || readUInt(&cursor, &number)) return 1;
        // Only literals run together without white space ("1-2 0") can
        // outnumber the slots; such a line is refused rather than grown.
        if (clause->numLiterals == slots) return 1;
        if (number > wcnf->numVariables && allocateMoreVariables(number, wcnf)) return 2;
        ++wcnf->variables[number - 1].numLiterals;
        Literal* literal = &clause->literals[clause->numLiterals++];
        literal->negated = negated;
        literal->variable = number - 1;
        skipWhitespace(&cursor);
    }
    return 0;
}

inline bool readUInt(char** cursor, uint64_t* value) {
    if (**cursor == 'h') {
        *value = 0;
        ++*cursor;
        return false;
    }
    *value = std::strtoull(*cursor, cursor, 10);
    return *value == 0 || *value == UINT64_MAX;
}

inline void skipWhitespace(char** cursor) {
    while (isSpace(**cursor)) ++*cursor;
}

inline uint64_t findNumLiterals(const char* cursor) {
    uint64_t runs = 0;
    bool inRun = false;
    for (; *cursor != '\0' && *cursor != '\n'; ++cursor) {
        bool space = isSpace(*cursor);
        if (space && !inRun) ++runs;
        inRun = space;
    }
    return runs;
}

inline bool allocateMoreVariables(uint64_t numVariables, WCNF* wcnf) {
    if (numVariables > SIZE_MAX / sizeof(Variable)) return true;
    Variable* grown = static_cast<Variable*>(std::realloc(wcnf->variables, numVariables * sizeof(Variable)));
    if (!grown) return true;
    for (uint64_t i = wcnf->numVariables; i < numVariables; ++i) {
        grown[i].numLiterals = 0;
        grown[i].literals = nullptr;
    }
    wcnf->variables = grown;
    wcnf->numVariables = numVariables;
    return false;
}

inline bool addLitPtrsToVars(WCNF* wcnf) {
    for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
        Clause* clause = &wcnf->clauses[i];
        for (uint64_t k = 0; k < clause->numLiterals; ++k) {
            Variable* variable = &wcnf->variables[clause->literals[k].variable];
            if (!variable->literals) {
                variable->literals = static_cast<uint32_t*>(std::malloc(variable->numLiterals * sizeof(uint32_t)));
                if (!variable->literals) return true;
                variable->numLiterals = 0;
            }
            variable->literals[variable->numLiterals++] = occurrenceEntry(i, clause->literals[k].negated);
        }
    }
    return false;
}

}  // namespace reference
