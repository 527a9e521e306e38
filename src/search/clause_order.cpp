// The clauses' reordering: partitions of the clause array by a predicate
// and the renumbering of the occurrence entries after it. Uses the instance
// records and their occurrence entries.

#include "search/clause_order.h"

#include <cstdint>

namespace Lorvane {



namespace {

bool lorv_isWCNFClauseHard(const Clause* clause) { return clause->weight == 0; }

// Swaps two clause records whole, and their origins when they are kept.
void swapClauses(WCNF* wcnf, uint64_t i, uint64_t j, uint32_t* origins) {
    Clause* clauses = wcnf->clauses;
    Clause held = clauses[i];
    clauses[i] = clauses[j];
    clauses[j] = held;
    if (origins) {
        uint32_t origin = origins[i];
        origins[i] = origins[j];
        origins[j] = origin;
    }
}

}  // namespace

// After the clauses have been reordered: origins[c] is the index that the
// clause now at c had before, and the occurrence entries, which still name
// those old indices, get the new ones; their order stays. newIndex:
// numClauses entries of scratch. origins is overwritten (with a bit per old
// index: whether that clause moved).
static void renumberOccurrences(WCNF* wcnf, uint32_t* origins, uint32_t* newIndex) {
    const uint64_t numClauses = wcnf->numClauses;
    bool moved = false;
    for (uint64_t c = 0; c < numClauses; ++c) {
        newIndex[origins[c]] = static_cast<uint32_t>(c);
        moved |= origins[c] != c;
    }
    if (!moved) return;
    // The reorder swaps few clauses of most instances (a file that lists its
    // hard clauses first keeps them where they are), so most entries keep
    // their index. A bit per clause, which stays in the cache, tells which
    // ones moved; only those read newIndex, which lies anywhere.
    // Some clause moved, so there are two or more: the bits fit in origins.
    uint64_t* movedBits = reinterpret_cast<uint64_t*>(origins);
    for (uint64_t w = 0; w < (numClauses + 63) / 64; ++w) {
        uint64_t bits = 0;
        for (uint64_t b = 0; b < 64 && w * 64 + b < numClauses; ++b)
            bits |= static_cast<uint64_t>(newIndex[w * 64 + b] != w * 64 + b) << b;
        movedBits[w] = bits;
    }
    auto hasMoved = [movedBits](uint64_t clause) { return (movedBits[clause >> 6] >> (clause & 63)) & 1; };
    // An entry of a moved clause reads newIndex at random: asked for some
    // entries ahead, those misses overlap.
    constexpr uint64_t kAhead = 16;
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) {
        uint32_t* entries = wcnf->variables[v].literals;
        const uint64_t n = wcnf->variables[v].numLiterals;
        for (uint64_t k = 0; k < n; ++k) {
            if (k + kAhead < n) {
                uint64_t ahead = occurrenceClause(entries[k + kAhead]);
                if (hasMoved(ahead)) __builtin_prefetch(&newIndex[ahead]);
            }
            uint32_t entry = entries[k];
            uint64_t clause = occurrenceClause(entry);
            if (hasMoved(clause)) entries[k] = occurrenceEntry(newIndex[clause], occurrenceNegated(entry));
        }
    }
}

uint64_t moveClausesFirst(WCNF* wcnf, bool (*predicate)(const Clause*), uint32_t* origins) {
    uint64_t n = wcnf->numClauses;
    uint64_t j = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (predicate(&wcnf->clauses[i])) continue;
        j = (i > j ? i : j) + 1;
        while (j < n && !predicate(&wcnf->clauses[j])) ++j;
        if (j == n) return i;
        swapClauses(wcnf, i, j, origins);
    }
    return n;
}

bool isHard2Clause(const Clause* clause) { return clause->weight == 0 && clause->numLiterals <= 2; }

// Hard clauses first, the hard 2-clauses first among them, and the
// occurrence entries renumbered after it; scratch: two 32-bit entries per
// clause. An instance already in that order is left unwritten.
void lorv_orderClauses(WCNF* wcnf, uint32_t* scratch) {
    uint32_t* origins = scratch;
    uint32_t* newIndex = origins + wcnf->numClauses;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) origins[c] = static_cast<uint32_t>(c);
    uint64_t numClauses = wcnf->numClauses;
    wcnf->numClauses = moveClausesFirst(wcnf, lorv_isWCNFClauseHard, origins);
    moveClausesFirst(wcnf, isHard2Clause, origins);
    wcnf->numClauses = numClauses;
    renumberOccurrences(wcnf, origins, newIndex);
}

}  // namespace Lorvane
