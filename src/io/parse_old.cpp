// The format before 2022: the "p wcnf NV NC [TOP]" or "p cnf NV NC" header
// and the clause lines it governs. Uses io/builder, io/scan and the public
// text helpers of io/reader.
#include "io/parse_old.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/reader.h"

namespace Lorvane {

namespace {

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

// "p wcnf NV NC [TOP]" or "p cnf NV NC" as a NUL-terminated text with its
// line feed; true when malformed, repeated, or when its clause count is not
// the number of clause lines.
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

}  // namespace

// The header line [line, stop) as getline would hand it over; 2 when memory
// ran out, else whether parseHeader refused it.
int parseHeaderLine(const char* line, const char* stop, uint64_t counted, LineFormat* format) {
    size_t length = static_cast<size_t>(stop - line);
    char* text = static_cast<char*>(std::malloc(length + 2));
    if (!text) return 2;
    std::memcpy(text, line, length);
    text[length] = '\n';
    text[length + 1] = '\0';
    int rc = parseHeader(text, counted, format) ? 1 : 0;
    std::free(text);
    return rc;
}

// One clause line of the older format, into the next clause record.
int parseOldClause(const char* line, Builder* b, const LineFormat& format, const char** terminator) {
    if (!format.seenHeader) return 1;
    WCNF* wcnf = b->wcnf;
    uint64_t index = wcnf->numClauses++;
    Clause* clause = &wcnf->clauses[index];
    const char* cursor = line;
    clause->weight = 1;
    if (format.weighted && (*cursor == 'h' || scanWeight(&cursor, &clause->weight))) return 1;
    if (format.hasTop && clause->weight >= format.top) clause->weight = 0;
    // A top above 2^63 - 1 marks hard clauses, but weights below it are soft.
    if (clause->weight > kMaxSoftWeight) return 1;
    if (clause->weight == 0) ++wcnf->numHardClauses;
    while (isLineSpace(*cursor)) ++cursor;
    return parseLiterals(cursor, b, index, terminator);
}

}  // namespace Lorvane
