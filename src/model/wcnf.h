// The in-memory weighted CNF instance: plain records; a clause holds its
// literals, a variable lists its occurrences by clause index.
#pragma once

#include <cstdint>

namespace Lorvane {

// Variable indices fit 31 bits: the reader refuses an instance with more
// variables than this.
constexpr uint64_t kMaxVariables = uint64_t{1} << 31;

// A literal is true when its variable's value differs from `negated`; both
// are kept at exactly 0 or 1 because they are compared with each other.
// Four bytes: the flip and every start walk these arrays, so the record
// carries no back pointer to its clause (an occurrence entry names it).
struct Literal {
    uint32_t variable : 31;  // index into WCNF.variables, below kMaxVariables
    uint32_t negated : 1;
};

struct Clause {
    uint64_t weight;       // 0: hard; otherwise the soft weight (>= 1)
    uint64_t numLiterals;
    Literal* literals;     // owned; may be null when numLiterals is 0
};

// An occurrence entry: the index of the clause that holds the literal,
// shifted left by one, with the literal's negated flag in the low bit. One
// 32-bit word per occurrence, which both the flip and the starts walk.
inline uint32_t occurrenceEntry(uint64_t clause, bool negated) {
    return static_cast<uint32_t>(clause << 1 | (negated ? 1 : 0));
}
inline uint64_t occurrenceClause(uint32_t entry) { return entry >> 1; }
inline bool occurrenceNegated(uint32_t entry) { return (entry & 1) != 0; }

// Clause indices of occurrence entries stay below this.
constexpr uint64_t kMaxOccurrenceClauses = uint64_t{1} << 31;

// Sixteen bytes, so that no record straddles two cache lines: a flip reads
// one at random. Fewer than 2^32 literals in all (kMaxLiterals) keep every
// count in 32 bits.
struct Variable {
    bool value;            // current assignment; unset until the search sets it
    uint32_t numLiterals;  // occurrences over all clauses, repeats counted
    uint32_t* literals;    // owned array of occurrence entries; null when numLiterals is 0
};

// The reader takes fewer literals than this in all.
constexpr uint64_t kMaxLiterals = UINT32_MAX;

// Invariants of a complete instance (numClauses at its full value):
//  - variables holds numVariables records, clauses at least numClauses;
//  - numHardClauses counts the clauses of weight 0 among the first numClauses;
//  - every Literal.variable < numVariables <= kMaxVariables, and numClauses
//    is below kMaxOccurrenceClauses;
//  - Variable.literals lists every occurrence of the variable exactly once,
//    by the clause's current index, in clause order and then literal order
//    of the clauses as read (a reordering of the clauses renumbers the
//    entries but keeps their order).
// The search may narrow numClauses for a while; deleteWCNF needs it restored.
struct WCNF {
    uint64_t numVariables;
    uint64_t numClauses;
    uint64_t numHardClauses;
    Variable* variables;
    Clause* clauses;
    // When set, every clause's literal array is a slice of this one owned
    // array and the clauses own none of their own; likewise every variable's
    // occurrence array is a slice of occurrenceStore. The reader builds its
    // instances so: two allocations instead of one per clause and variable.
    Literal* literalStore;
    uint32_t* occurrenceStore;
};

// Positions in the instance's arrays, from the pointers that link the records.
inline uint64_t clauseIndex(const WCNF* wcnf, const Clause* clause) {
    return static_cast<uint64_t>(clause - wcnf->clauses);
}

inline uint64_t variableIndex(const WCNF* wcnf, const Variable* variable) {
    return static_cast<uint64_t>(variable - wcnf->variables);
}

WCNF* newWCNF(uint64_t numVariables, uint64_t numClauses);
bool newWCNFLiterals(Clause* clause, uint64_t numLiterals);
void deleteWCNF(WCNF* wcnf);

// Removes repeated literals from every clause and drops the clauses that hold
// both polarities of a variable, so that a flip's score is the true change of
// the weighted falsified total. Neither changes the cost of any assignment.
// Literal order, clause order and the occurrence order are otherwise kept.
// Returns true when memory ran out (the instance is then unchanged).
// stop, when given, is asked every 16384 clauses: once it says true the
// pass ends at once, and the instance, half done, is only fit for
// deleteWCNF.
bool simplifyWCNF(WCNF* wcnf, uint64_t* removedLiterals, uint64_t* removedClauses,
                  bool (*stop)(void* data) = nullptr, void* stopData = nullptr);

}  // namespace Lorvane
