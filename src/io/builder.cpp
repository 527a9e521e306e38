// The records and stores of the instance being read: room for variables and
// literals, and the literals of one clause line (both formats' parsers end
// in it). Uses io/scan, model/wcnf and model/memory.
#include "io/builder.h"

#include <cstdlib>
#include <cstring>

#include "io/scan.h"
#include "model/memory.h"

namespace Lorvane {

int checkVariables(Builder* b, uint64_t number) {
    if (number > SIZE_MAX / sizeof(Variable)) return 2;
    uint64_t ahead = number < SIZE_MAX / sizeof(Variable) / 2 ? number * 2 : number;
    void* trial = std::malloc(ahead * sizeof(Variable));
    if (!trial && ahead != number) {
        ahead = number;
        trial = std::malloc(number * sizeof(Variable));
    }
    if (!trial) return 2;
    std::free(trial);
    // Memory for the records is there, but a literal names its variable in 31 bits.
    if (number > kMaxVariables) return 3;
    uint64_t checked = ahead < kMaxVariables ? ahead : kMaxVariables;
    // The counts grow with the checked numbers. Fresh zeroed memory: pages of
    // numbers never named are never touched.
    uint32_t* counts = static_cast<uint32_t*>(std::calloc(checked, sizeof(uint32_t)));
    if (!counts) return 2;
    adviseHugePages(counts, checked * sizeof(uint32_t));
    if (b->counts) std::memcpy(counts, b->counts, b->variablesChecked * sizeof(uint32_t));
    std::free(b->counts);
    b->counts = counts;
    b->variablesChecked = checked;
    return 0;
}

namespace {

// Doubles the literal store; near the end of the memory, grows it by less.
bool reserveLiteral(Builder* b) {
    WCNF* wcnf = b->wcnf;
    uint64_t capacity = b->literalCapacity ? b->literalCapacity * 2 : 1024;
    if (capacity > SIZE_MAX / sizeof(Literal)) capacity = SIZE_MAX / sizeof(Literal);
    if (capacity == b->literalCapacity) return true;
    Literal* grown = static_cast<Literal*>(std::realloc(wcnf->literalStore, capacity * sizeof(Literal)));
    if (!grown) {
        capacity = b->literalCapacity + b->literalCapacity / 8 + 1024;
        grown = static_cast<Literal*>(std::realloc(wcnf->literalStore, capacity * sizeof(Literal)));
    }
    if (!grown) return true;
    adviseHugePages(grown, capacity * sizeof(Literal));
    wcnf->literalStore = grown;
    b->literalCapacity = capacity;
    return false;
}

}  // namespace

int parseLiterals(const char* cursor, Builder* b, uint64_t clauseIndex, const char** terminator) {
    WCNF* wcnf = b->wcnf;
    Clause* clause = &wcnf->clauses[clauseIndex];
    const char* start = cursor;
    // The builder's fields in locals: the stores into the literals could
    // otherwise alias them and force a reload per literal.
    Literal* store = wcnf->literalStore;
    uint64_t used = b->numLiterals;
    uint64_t capacity = b->literalCapacity;
    uint64_t highest = wcnf->numVariables;
    uint64_t checked = b->variablesChecked;
    uint64_t runs = 0;
    uint64_t slots = UINT64_MAX;  // not counted yet
    uint64_t stored = 0;
    int rc = 0;
    while (*cursor != '0') {
        bool negated = *cursor == '-';
        cursor += negated;
        uint64_t number;
        if (isDigit(*cursor)) [[likely]] {
            if (scanDigits(&cursor, &number) || number == 0 || number == UINT64_MAX) {
                rc = 1;
                break;
            }
        } else {
            bool skipped;
            if (*cursor == 'h' || scanNumber(&cursor, &number, &skipped)) {
                rc = 1;
                break;
            }
            runs += skipped;
        }
        ++stored;
        if (number > highest) {
            if (number > checked) [[unlikely]] {
                // Before memory is asked for: is this literal beyond the slots?
                if (slots == UINT64_MAX) slots = runs + countSpaceRuns(cursor);
                if (stored > slots) {
                    rc = 1;
                    break;
                }
                if (b->piece) {
                    rc = kGiveUp;
                    break;
                }
                rc = checkVariables(b, number);
                if (rc != 0) break;
                checked = b->variablesChecked;
            }
            highest = number;
        }
        if (used == capacity) [[unlikely]] {
            if (slots == UINT64_MAX) slots = runs + countSpaceRuns(cursor);
            if (stored > slots) {
                rc = 1;
                break;
            }
            b->numLiterals = used;
            if (b->piece) {
                rc = kGiveUp;
                break;
            }
            if (reserveLiteral(b)) {
                rc = 2;
                break;
            }
            store = wcnf->literalStore;
            capacity = b->literalCapacity;
        }
        storeLiteral(&store[used++], negated, number);
        if (isLineSpace(*cursor)) {
            ++runs;
            do ++cursor;
            while (isLineSpace(*cursor));
        }
    }
    b->numLiterals = used;
    wcnf->numVariables = highest;
    if (rc != 0) return rc;
    if (stored > runs) {
        if (slots == UINT64_MAX) slots = countSpaceRuns(start);
        if (stored > slots) return 1;
    }
    clause->numLiterals = stored;
    *terminator = cursor;
    return 0;
}

}  // namespace Lorvane
