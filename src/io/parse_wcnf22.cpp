// Clause lines of the 2022 format in any form: a weight or "h", then the
// literals. Uses io/builder and io/scan.
#include "io/parse_wcnf22.h"

namespace Lorvane {

// One clause line of the 2022 format, into the next clause record.
int parseClause(const char* line, Builder* b, const char** terminator) {
    WCNF* wcnf = b->wcnf;
    uint64_t index = wcnf->numClauses++;
    Clause* clause = &wcnf->clauses[index];
    const char* cursor = line;
    if (*cursor == 'h') {
        clause->weight = 0;
        ++cursor;
    } else if (scanWeight(&cursor, &clause->weight) || clause->weight > kMaxSoftWeight) {
        return 1;
    }
    if (clause->weight == 0) ++wcnf->numHardClauses;
    while (isLineSpace(*cursor)) ++cursor;
    return parseLiterals(cursor, b, index, terminator);
}

}  // namespace Lorvane
