/*
 * Allocates and frees instances with calloc and free: a new one has zeroed records, so the caller
 * still has to fill in numHardClauses, the literals and the occurrence arrays.
 */
#include "wcnf.h"

#include <cstdlib>

WCNF* newWCNF(uint64_t numVariables, uint64_t numClauses) {
    WCNF* wcnf = static_cast<WCNF*>(std::calloc(1, sizeof(WCNF)));
    if (!wcnf) return nullptr;
    wcnf->numVariables = numVariables;
    wcnf->numClauses = numClauses;
    wcnf->variables = static_cast<Variable*>(std::calloc(numVariables, sizeof(Variable)));
    wcnf->clauses = static_cast<Clause*>(std::calloc(numClauses, sizeof(Clause)));
    // calloc(0, ...) may return null; only a missing array of a non-zero count is a failure.
    if ((numVariables && !wcnf->variables) || (numClauses && !wcnf->clauses)) {
        // Works on a half-built instance: the array that failed is null and skipped, and the
        // other's records hold null literal pointers, which free ignores.
        deleteWCNF(wcnf);
        return nullptr;
    }
    return wcnf;
}

// Returns true on failure, not success; a count of 0 never fails. An array the clause already held
// is overwritten, not freed.
bool newWCNFLiterals(Clause* clause, uint64_t numLiterals) {
    clause->numLiterals = numLiterals;
    clause->literals = static_cast<Literal*>(std::calloc(numLiterals, sizeof(Literal)));
    return numLiterals != 0 && !clause->literals;
}

void deleteWCNF(WCNF* wcnf) {
    if (!wcnf) return;
    if (wcnf->clauses) {
        for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
            std::free(wcnf->clauses[i].literals);
            wcnf->clauses[i].literals = nullptr;
        }
        std::free(wcnf->clauses);
        wcnf->clauses = nullptr;
    }
    if (wcnf->variables) {
        for (uint64_t i = 0; i < wcnf->numVariables; ++i) {
            // Frees just the array of pointers; the literals they point at went with the clauses
            // above, so they must not be followed here.
            std::free(wcnf->variables[i].literals);
            wcnf->variables[i].literals = nullptr;
        }
        std::free(wcnf->variables);
        wcnf->variables = nullptr;
    }
    std::free(wcnf);
}
