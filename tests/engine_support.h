// Support for the engine tests and benchmarks, included after the search's units:
// the SearchState arrays of one instance cut from one block as the driver
// cuts them, and an independent recomputation of every field of the state.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "search/search.h"
#include "search/state.h"
#include "support.h"

using namespace Lorvane;

// The SearchState arrays cut from one block sized for the whole instance by
// the driver's plan, and the clauses' variables laid out as the driver lays
// them out. The block starts out filled with a pattern, so that a routine that
// reads an entry it never wrote shows up as a mismatch.
struct StateBlock {
    std::vector<uint64_t> block;
    MemoryRequirements req;
    std::vector<uint64_t> varCounts;
    SearchState state;
};

inline void cutStateBlock(const WCNF* wcnf, StateBlock* sb) {
    sb->varCounts.assign(wcnf->numVariables + 1, 0);
    uint64_t bytes = lorv_calcMemoryRequirements(wcnf, sb->varCounts.data(), &sb->req);
    sb->block.assign(bytes / 8 + 1, 0xA5A5A5A5A5A5A5A5ull);
    std::memset(&sb->state, 0, sizeof sb->state);
    cutWorkingBlock(reinterpret_cast<uint8_t*>(sb->block.data()), &sb->req, &sb->state);
    recordClauseRanges(wcnf, &sb->state);
    sb->state.random = &testGenerator;
}

// Recomputes the state of the current view from the assignment and the
// dynamic weights; returns "" when every field agrees, else the first
// disagreement.
inline std::string checkState(const WCNF* wcnf, const SearchState* s, Cost currentCost) {
    const Variable* vars = wcnf->variables;
    auto at = [](const char* what, uint64_t i) { return std::string(what) + " " + std::to_string(i); };

    std::vector<int64_t> scores(wcnf->numVariables, 0);
    Cost cost = 0;
    uint64_t numHard = 0;
    uint64_t numSoft = 0;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        const Clause& clause = wcnf->clauses[c];
        const ClauseState& cs = s->clauseStates[c];
        uint64_t w = cs.weight;
        if (w == 0) return at("weight 0 at clause", c);
        uint64_t numTrue = 0;
        uint64_t lastTrue = 0;
        uint64_t trueVars = 0;
        for (uint64_t i = 0; i < clause.numLiterals; ++i) {
            const Literal& l = clause.literals[i];
            if (vars[l.variable].value != l.negated) {
                ++numTrue;
                lastTrue = l.variable;
                trueVars ^= l.variable;
            }
        }
        if (cs.numTrueLits != numTrue) return at("numTrueLits of clause", c);
        if (cs.critVar != trueVars) return at("critVar of clause", c);
        if (numTrue == 1) scores[lastTrue] -= static_cast<int64_t>(w);
        if (numTrue == 0) {
            for (uint64_t i = 0; i < clause.numLiterals; ++i) scores[clause.literals[i].variable] += static_cast<int64_t>(w);
            cost += clause.weight;
        }
        bool listed = numTrue == 0 && clause.numLiterals > 0;
        bool inHard = listed && clause.weight == 0;
        bool inSoft = listed && clause.weight != 0;
        numHard += inHard;
        numSoft += inSoft;
        uint32_t hp = s->falsifiedHardPos[c];
        uint32_t sp = s->falsifiedSoftPos[c];
        if (inHard ? (hp >= s->numFalsifiedHard || s->falsifiedHard[hp] != c) : hp != kNotListed)
            return at("falsifiedHard entry of clause", c);
        if (inSoft ? (sp >= s->numFalsifiedSoft || s->falsifiedSoft[sp] != c) : sp != kNotListed)
            return at("falsifiedSoft entry of clause", c);
    }
    if (s->numFalsifiedHard != numHard) return "numFalsifiedHard";
    if (s->numFalsifiedSoft != numSoft) return "numFalsifiedSoft";
    if (currentCost != cost) return "currentCost " + toDecimal(currentCost) + " expected " + toDecimal(cost);

    uint64_t numDecreasing = 0;
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) {
        if (s->scores[v] != scores[v])
            return at("score of variable", v) + ": " + std::to_string(s->scores[v]) + " expected " +
                   std::to_string(scores[v]);
        uint32_t p = s->decreasingVarsPos[v];
        if (scores[v] > 0) {
            ++numDecreasing;
            if (p >= s->numDecreasingVars || s->decreasingVars[p] != v) return at("decreasingVars entry of variable", v);
        } else if (p != kNotListed) {
            return at("decreasingVarsPos of non-decreasing variable", v);
        }
    }
    if (s->numDecreasingVars != numDecreasing) return "numDecreasingVars";

    // The flip's view of each clause's literals is the instance's.
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        const ClauseState& cs = s->clauseStates[c];
        if (cs.numLiterals != wcnf->clauses[c].numLiterals) return at("numLiterals of clause", c);
        if (cs.ownWeight != wcnf->clauses[c].weight) return at("ownWeight of clause", c);
        for (uint64_t i = 0; i < cs.numLiterals; ++i)
            if (&s->literals[cs.firstLiteral + i] != &wcnf->clauses[c].literals[i])
                return at("literals of clause", c);
    }
    return "";
}
