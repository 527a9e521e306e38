// Building small instances directly in memory, arranging the clause array as
// the solve driver does, and checking that a routine changed nothing but the
// variable values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "model/wcnf.h"
#include "search/random.h"
#include "support.h"

using namespace Lorvane;

struct NewClause {
    uint64_t weight;            // 0: hard
    std::vector<int64_t> lits;  // signed variable numbers from 1, as in the text format
};

// Links literals, clauses and variables as the reader does: the literals in
// one store, clause after clause; occurrences in clause order, then literal
// order.
inline WCNF* buildInstance(uint64_t numVariables, const std::vector<NewClause>& newClauses) {
    WCNF* wcnf = newWCNF(numVariables, newClauses.size());
    uint64_t numLiterals = 0;
    for (const NewClause& c : newClauses) numLiterals += c.lits.size();
    wcnf->literalStore = static_cast<Literal*>(std::calloc(numLiterals + 1, sizeof(Literal)));
    Literal* next = wcnf->literalStore;
    std::vector<std::vector<uint32_t>> occurrences(numVariables);
    for (uint64_t j = 0; j < newClauses.size(); ++j) {
        Clause* clause = &wcnf->clauses[j];
        clause->weight = newClauses[j].weight;
        if (clause->weight == 0) ++wcnf->numHardClauses;
        clause->numLiterals = newClauses[j].lits.size();
        clause->literals = clause->numLiterals ? next : nullptr;
        next += clause->numLiterals;
        for (uint64_t k = 0; k < newClauses[j].lits.size(); ++k) {
            int64_t lit = newClauses[j].lits[k];
            Literal* literal = &clause->literals[k];
            literal->negated = lit < 0;
            literal->variable = static_cast<uint64_t>(lit < 0 ? -lit : lit) - 1;
            occurrences[literal->variable].push_back(occurrenceEntry(j, lit < 0));
        }
    }
    for (uint64_t i = 0; i < numVariables; ++i) {
        Variable* variable = &wcnf->variables[i];
        variable->numLiterals = occurrences[i].size();
        if (variable->numLiterals == 0) continue;
        variable->literals = static_cast<uint32_t*>(std::malloc(variable->numLiterals * sizeof(uint32_t)));
        std::copy(occurrences[i].begin(), occurrences[i].end(), variable->literals);
    }
    return wcnf;
}

// Stable partition of the clause array, moving whole records and renaming
// every occurrence entry after its clause's new place (their order stays);
// returns the front count.
inline uint64_t moveToFront(WCNF* wcnf, const std::function<bool(const Clause&)>& first) {
    std::vector<uint64_t> order(wcnf->numClauses);
    for (uint64_t j = 0; j < order.size(); ++j) order[j] = j;
    auto middle = std::stable_partition(order.begin(), order.end(), [&](uint64_t j) { return first(wcnf->clauses[j]); });
    std::vector<Clause> records(wcnf->clauses, wcnf->clauses + wcnf->numClauses);
    std::vector<uint64_t> newIndex(order.size());
    for (uint64_t j = 0; j < order.size(); ++j) {
        wcnf->clauses[j] = records[order[j]];
        newIndex[order[j]] = j;
    }
    for (uint64_t v = 0; v < wcnf->numVariables; ++v)
        for (uint64_t k = 0; k < wcnf->variables[v].numLiterals; ++k) {
            uint32_t& entry = wcnf->variables[v].literals[k];
            entry = occurrenceEntry(newIndex[occurrenceClause(entry)], occurrenceNegated(entry));
        }
    return static_cast<uint64_t>(middle - order.begin());
}

// Whether every variable's occurrence entries name exactly its occurrences
// in the first numClauses clauses by their current index, in any order.
inline bool occurrencesListed(const WCNF* wcnf) {
    std::vector<std::vector<uint32_t>> expected(wcnf->numVariables);
    for (uint64_t j = 0; j < wcnf->numClauses; ++j)
        for (uint64_t k = 0; k < wcnf->clauses[j].numLiterals; ++k) {
            const Literal& literal = wcnf->clauses[j].literals[k];
            if (literal.variable >= wcnf->numVariables) return false;
            expected[literal.variable].push_back(occurrenceEntry(j, literal.negated));
        }
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) {
        const Variable& variable = wcnf->variables[v];
        if ((variable.numLiterals == 0) != (variable.literals == nullptr)) return false;
        std::vector<uint32_t> listed(variable.literals, variable.literals + variable.numLiterals);
        std::sort(listed.begin(), listed.end());
        std::sort(expected[v].begin(), expected[v].end());
        if (listed != expected[v]) return false;
    }
    return true;
}

inline bool isHardClause(const Clause& clause) { return clause.weight == 0; }
inline bool isHardTwoClause(const Clause& clause) { return clause.weight == 0 && clause.numLiterals <= 2; }

inline std::vector<uint8_t> valuesOf(const WCNF* wcnf) {
    std::vector<uint8_t> values(wcnf->numVariables);
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) values[i] = wcnf->variables[i].value;
    return values;
}

inline void setValues(WCNF* wcnf, const std::vector<uint8_t>& values) {
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) wcnf->variables[i].value = values[i] != 0;
}

// The raw bytes of the bool, so that a value other than 0 or 1 shows.
inline bool valuesAreBits(const WCNF* wcnf) {
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) {
        unsigned char byte;
        std::memcpy(&byte, &wcnf->variables[i].value, 1);
        if (byte > 1) return false;
    }
    return true;
}

inline bool literalTrue(const WCNF* wcnf, const Literal& literal) {
    return wcnf->variables[literal.variable].value != literal.negated;
}

inline bool clauseSatisfied(const WCNF* wcnf, const Clause& clause) {
    for (uint64_t k = 0; k < clause.numLiterals; ++k)
        if (literalTrue(wcnf, clause.literals[k])) return true;
    return false;
}

// Everything of the instance except the variable values.
struct InstanceShape {
    uint64_t numVariables, numClauses, numHardClauses;
    std::vector<uint64_t> clauseFields;
    std::vector<const void*> pointers;
};

inline InstanceShape shapeOf(const WCNF* wcnf, uint64_t allClauses) {
    InstanceShape shape{wcnf->numVariables, wcnf->numClauses, wcnf->numHardClauses, {}, {}};
    shape.pointers.push_back(wcnf->variables);
    shape.pointers.push_back(wcnf->clauses);
    for (uint64_t j = 0; j < allClauses; ++j) {
        const Clause& clause = wcnf->clauses[j];
        shape.clauseFields.push_back(clause.weight);
        shape.clauseFields.push_back(clause.numLiterals);
        shape.pointers.push_back(clause.literals);
        for (uint64_t k = 0; k < clause.numLiterals; ++k) {
            shape.clauseFields.push_back(clause.literals[k].negated);
            shape.clauseFields.push_back(clause.literals[k].variable);
        }
    }
    for (uint64_t i = 0; i < wcnf->numVariables; ++i) {
        const Variable& variable = wcnf->variables[i];
        shape.clauseFields.push_back(variable.numLiterals);
        shape.pointers.push_back(variable.literals);
        for (uint64_t k = 0; k < variable.numLiterals; ++k) shape.clauseFields.push_back(variable.literals[k]);
    }
    return shape;
}

inline bool operator==(const InstanceShape& x, const InstanceShape& y) {
    return x.numVariables == y.numVariables && x.numClauses == y.numClauses && x.numHardClauses == y.numHardClauses &&
           x.clauseFields == y.clauseFields && x.pointers == y.pointers;
}

// A scratch area of exactly the planned size, so that the sanitizer sees any
// access past its end.
struct Scratch {
    std::vector<uint64_t> words;
    explicit Scratch(uint64_t bytes) : words(bytes / 8) {}
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
};

// The value lorv_rand() returns after `calls` calls from lorv_srand(seed).
inline int randAfter(unsigned seed, uint64_t calls) {
    lorv_srand(seed);
    for (uint64_t n = 0; n < calls; ++n) lorv_rand();
    return lorv_rand();
}

// Random clauses with the awkward shapes the reader accepts: no literals,
// repeated variables in either polarity, variables that occur nowhere.
struct RandomShape {
    uint64_t numVariables;
    uint64_t numClauses;
    uint64_t maxLength;
    double hardShare;
    double emptyShare;
    double repeatShare;
};

inline std::vector<NewClause> randomClauses(const RandomShape& shape, std::mt19937_64& rng) {
    std::vector<NewClause> newClauses;
    // The upper variables stay out of every clause.
    uint64_t used = shape.numVariables - shape.numVariables / 5;
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    for (uint64_t j = 0; j < shape.numClauses; ++j) {
        NewClause made{chance(shape.hardShare) ? 0 : 1 + rng() % 9, {}};
        uint64_t length = chance(shape.emptyShare) || used == 0 ? 0 : 1 + rng() % shape.maxLength;
        for (uint64_t k = 0; k < length; ++k) {
            int64_t lit;
            if (k > 0 && chance(shape.repeatShare)) {
                lit = made.lits[rng() % k];
                if (chance(0.5)) lit = -lit;
            } else {
                lit = static_cast<int64_t>(1 + rng() % used) * (chance(0.5) ? -1 : 1);
            }
            made.lits.push_back(lit);
        }
        newClauses.push_back(made);
    }
    return newClauses;
}

// Property rounds: many more with LORVANE_LONG set, for sanitizer sweeps.
inline int propertyRounds(int rounds) {
    const char* longRun = std::getenv("LORVANE_LONG");
    return longRun && *longRun && std::strcmp(longRun, "0") != 0 ? rounds * 25 : rounds;
}

inline std::vector<uint8_t> randomValues(uint64_t numVariables, std::mt19937_64& rng) {
    std::vector<uint8_t> values(numVariables);
    for (auto& value : values) value = rng() % 2;
    return values;
}
