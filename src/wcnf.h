// The in-memory weighted CNF instance: plain records linked by pointers both
// ways (clause -> literals -> clause, variable -> occurrences).
#pragma once

#include <cstdint>

struct Clause;

// A literal is true when its variable's value differs from `negated`; both
// bytes are kept at exactly 0 or 1 because they are compared with each other.
struct Literal {
    bool negated;
    uint64_t variable;  // index into WCNF.variables
    Clause* clause;     // the clause whose literal array holds this literal
};

struct Clause {
    uint64_t weight;       // 0: hard; otherwise the soft weight (>= 1)
    uint64_t numLiterals;
    Literal* literals;     // owned; may be null when numLiterals is 0
};

struct Variable {
    bool value;            // current assignment; unset until the search sets it
    uint64_t numLiterals;  // occurrences over all clauses, repeats counted
    Literal** literals;    // owned array of pointers to the occurrences
};

// Invariants of a complete instance (numClauses at its full value):
//  - variables holds numVariables records, clauses at least numClauses;
//  - numHardClauses counts the clauses of weight 0 among the first numClauses;
//  - every Literal.variable < numVariables and Literal.clause points at the
//    record in `clauses` that holds it (clause index = pointer distance);
//  - Variable.literals lists every occurrence of the variable exactly once.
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
    Literal** occurrenceStore;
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
bool simplifyWCNF(WCNF* wcnf, uint64_t* removedLiterals, uint64_t* removedClauses);
