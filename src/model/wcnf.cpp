// The instance records made, freed and simplified. Uses the standard library
// only.
#include "model/wcnf.h"

#include <cstdlib>

namespace Lorvane {

WCNF* newWCNF(uint64_t numVariables, uint64_t numClauses) {
    WCNF* wcnf = static_cast<WCNF*>(std::calloc(1, sizeof(WCNF)));
    if (!wcnf) return nullptr;
    wcnf->numVariables = numVariables;
    wcnf->numClauses = numClauses;
    wcnf->variables = static_cast<Variable*>(std::calloc(numVariables, sizeof(Variable)));
    wcnf->clauses = static_cast<Clause*>(std::calloc(numClauses, sizeof(Clause)));
    // calloc(0, ...) may return null; only a missing array of a non-zero count is a failure.
    if ((numVariables && !wcnf->variables) || (numClauses && !wcnf->clauses)) {
        deleteWCNF(wcnf);
        return nullptr;
    }
    return wcnf;
}

bool newWCNFLiterals(Clause* clause, uint64_t numLiterals) {
    clause->numLiterals = numLiterals;
    clause->literals = static_cast<Literal*>(std::calloc(numLiterals, sizeof(Literal)));
    return numLiterals != 0 && !clause->literals;
}

void deleteWCNF(WCNF* wcnf) {
    if (!wcnf) return;
    if (wcnf->clauses) {
        if (!wcnf->literalStore)
            for (uint64_t i = 0; i < wcnf->numClauses; ++i) std::free(wcnf->clauses[i].literals);
        std::free(wcnf->clauses);
        wcnf->clauses = nullptr;
    }
    std::free(wcnf->literalStore);
    wcnf->literalStore = nullptr;
    if (wcnf->variables) {
        if (!wcnf->occurrenceStore)
            for (uint64_t i = 0; i < wcnf->numVariables; ++i) std::free(wcnf->variables[i].literals);
        std::free(wcnf->variables);
        wcnf->variables = nullptr;
    }
    std::free(wcnf->occurrenceStore);
    wcnf->occurrenceStore = nullptr;
    std::free(wcnf);
}

namespace {

// Drops repeated literals from one clause, keeping the first of each; tells
// whether the clause holds both polarities of a variable. A short clause
// compares its literals with each other, which reads nothing but the clause;
// a longer one marks its variables in seen, where seen[v] holds
// (stamp << 2) | polarities for the variables already met in this clause.
// Comparing all pairs costs less than one miss per literal up to about this length.
constexpr uint64_t kShortClause = 64;

// Whether two of the clause's literals name the same variable. Almost no
// clause does, so this test, which compares every pair without a branch,
// decides most clauses without the loop below.
bool namesAVariableTwice(const Literal* literals, uint64_t n) {
    // Past a few literals the pairs outnumber the literals fast: a filter on
    // the variables' low 12 bits (only the words the clause uses are zeroed)
    // clears most clauses in one pass; only a clash (the same variable, or
    // two that share those bits) compares the pairs.
    if (n > 8) {
        uint64_t marks[64];
        for (uint64_t k = 0; k < n; ++k) marks[(literals[k].variable >> 6) & 63] = 0;
        uint64_t clash = 0;
        for (uint64_t k = 0; k < n; ++k) {
            const uint64_t v = literals[k].variable;
            const uint64_t bit = uint64_t{1} << (v & 63);
            uint64_t* word = &marks[(v >> 6) & 63];
            clash |= *word & bit;
            *word |= bit;
        }
        if (clash == 0) return false;
    }
    uint64_t same = 0;
    for (uint64_t k = 1; k < n; ++k) {
        const uint64_t v = literals[k].variable;
        for (uint64_t m = 0; m < k; ++m) same |= literals[m].variable == v;
    }
    return same != 0;
}

bool compactShortClause(Clause* clause) {
    if (!namesAVariableTwice(clause->literals, clause->numLiterals)) return false;
    bool tautology = false;
    uint64_t kept = 0;
    Literal* literals = clause->literals;
    for (uint64_t k = 0; k < clause->numLiterals; ++k) {
        Literal literal = literals[k];
        bool repeated = false;
        for (uint64_t m = 0; m < kept; ++m) {
            if (literals[m].variable != literal.variable) continue;
            if (literals[m].negated == literal.negated) repeated = true;
            else tautology = true;
        }
        if (!repeated) literals[kept++] = literal;
    }
    clause->numLiterals = kept;
    return tautology;
}

bool compactClause(Clause* clause, uint64_t stamp, uint64_t* seen) {
    bool tautology = false;
    uint64_t kept = 0;
    for (uint64_t k = 0; k < clause->numLiterals; ++k) {
        if (k + 8 < clause->numLiterals) __builtin_prefetch(&seen[clause->literals[k + 8].variable]);
        Literal literal = clause->literals[k];
        uint64_t polarity = literal.negated ? 2 : 1;
        uint64_t mark = seen[literal.variable];
        uint64_t met = (mark >> 2) == stamp ? mark & 3 : 0;
        if (met & polarity) continue;
        if (met) tautology = true;
        seen[literal.variable] = (stamp << 2) | met | polarity;
        clause->literals[kept++] = literal;
    }
    clause->numLiterals = kept;
    return tautology;
}

}  // namespace

bool simplifyWCNF(WCNF* wcnf, uint64_t* removedLiterals, uint64_t* removedClauses, bool (*stop)(void*),
                  void* stopData) {
    auto stops = [&](uint64_t i) { return stop && (i & 16383) == 16383 && stop(stopData); };
    // Only a long clause needs the marks; without one they are never made.
    uint64_t* seen = nullptr;
    for (uint64_t i = 0; i < wcnf->numClauses && !seen; ++i)
        if (wcnf->clauses[i].numLiterals > kShortClause) {
            seen = static_cast<uint64_t*>(std::calloc(wcnf->numVariables, sizeof(uint64_t)));
            if (!seen) return true;
        }
    uint64_t literalsBefore = 0;
    uint64_t literalsAfter = 0;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
        if (stops(i)) {
            // Those moved down are there twice: the gap between holds nothing.
            for (uint64_t k = kept; k < i; ++k) wcnf->clauses[k] = Clause{0, 0, nullptr};
            std::free(seen);
            return false;
        }
        Clause clause = wcnf->clauses[i];
        literalsBefore += clause.numLiterals;
        bool tautology = clause.numLiterals <= kShortClause ? compactShortClause(&clause) : compactClause(&clause, i + 1, seen);
        if (tautology) {
            // Satisfied by every assignment: it can neither cost nor guide.
            if (clause.weight == 0) --wcnf->numHardClauses;
            if (!wcnf->literalStore) std::free(clause.literals);
            continue;
        }
        literalsAfter += clause.numLiterals;
        wcnf->clauses[kept++] = clause;
    }
    for (uint64_t i = kept; i < wcnf->numClauses; ++i) wcnf->clauses[i] = Clause{0, 0, nullptr};
    *removedLiterals = literalsBefore - literalsAfter;
    *removedClauses = wcnf->numClauses - kept;
    wcnf->numClauses = kept;
    std::free(seen);
    if (*removedLiterals == 0) return false;  // nothing moved: the lists stand

    // Rebuild the occurrence lists in clause order, then literal order; each
    // list only shrinks, so its array has room.
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) wcnf->variables[v].numLiterals = 0;
    for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
        if (stops(i)) return false;
        Clause* clause = &wcnf->clauses[i];
        for (uint64_t k = 0; k < clause->numLiterals; ++k) {
            Variable* variable = &wcnf->variables[clause->literals[k].variable];
            variable->literals[variable->numLiterals++] = occurrenceEntry(i, clause->literals[k].negated);
        }
    }
    for (uint64_t v = 0; v < wcnf->numVariables; ++v)
        if (wcnf->variables[v].numLiterals == 0) {
            if (!wcnf->occurrenceStore) std::free(wcnf->variables[v].literals);
            wcnf->variables[v].literals = nullptr;
        }
    return false;
}

}  // namespace Lorvane
