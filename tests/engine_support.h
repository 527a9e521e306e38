// Support for the engine tests and benchmarks, included after Lorvane.cpp:
// the SearchState arrays of one instance cut from one block as the driver
// cuts them, and an independent recomputation of every field of the state.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Lorvane.h"

// The eleven per-clause and per-variable arrays, cut in the driver's order
// from one block sized for the whole instance. The block starts out filled
// with a pattern, so that a routine that reads an entry it never wrote
// shows up as a mismatch.
struct StateBlock {
    std::vector<uint64_t> block;
    SearchState state;
};

inline void cutStateBlock(const WCNF* wcnf, StateBlock* sb) {
    uint64_t c = wcnf->numClauses;
    uint64_t v = wcnf->numVariables;
    sb->block.assign(8 * c + 3 * v + 1, 0xA5A5A5A5A5A5A5A5ull);
    uint64_t* p = sb->block.data();
    auto take = [&p](uint64_t n) {
        uint64_t* start = p;
        p += n;
        return start;
    };
    SearchState& s = sb->state;
    std::memset(&s, 0, sizeof s);
    s.weights = take(c);
    s.numTrueLits = take(c);
    s.scores = reinterpret_cast<int64_t*>(take(v));
    s.critVars = reinterpret_cast<Variable**>(take(c));
    s.decreasingVars = reinterpret_cast<Variable**>(take(v));
    s.decreasingVarsPos = reinterpret_cast<int64_t*>(take(v));
    s.falsifiedHard = reinterpret_cast<Clause**>(take(c));
    s.falsifiedHardPos = reinterpret_cast<int64_t*>(take(c));
    s.falsifiedSoft = reinterpret_cast<Clause**>(take(c));
    s.falsifiedSoftPos = reinterpret_cast<int64_t*>(take(c));
    s.softWeightLimits = take(c);
}

// Recomputes the state of the current view from the assignment and the
// dynamic weights; returns "" when every field agrees, else the first
// disagreement.
inline std::string checkState(const WCNF* wcnf, const SearchState* s, uint64_t currentCost) {
    const Variable* vars = wcnf->variables;
    auto varIndex = [&](const Variable* x) { return static_cast<uint64_t>(x - vars); };
    auto at = [](const char* what, uint64_t i) { return std::string(what) + " " + std::to_string(i); };

    std::vector<int64_t> scores(wcnf->numVariables, 0);
    uint64_t cost = 0;
    uint64_t numHard = 0;
    uint64_t numSoft = 0;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        const Clause& clause = wcnf->clauses[c];
        uint64_t w = s->weights[c];
        if (w == 0) return at("weight 0 at clause", c);
        uint64_t numTrue = 0;
        uint64_t lastTrue = 0;
        for (uint64_t i = 0; i < clause.numLiterals; ++i) {
            const Literal& l = clause.literals[i];
            if (vars[l.variable].value != l.negated) {
                ++numTrue;
                lastTrue = l.variable;
            }
        }
        if (s->numTrueLits[c] != numTrue) return at("numTrueLits of clause", c);
        if (numTrue == 1) {
            if (varIndex(s->critVars[c]) != lastTrue) return at("critVars of clause", c);
            scores[lastTrue] -= static_cast<int64_t>(w);
        }
        if (numTrue == 0) {
            for (uint64_t i = 0; i < clause.numLiterals; ++i) scores[clause.literals[i].variable] += static_cast<int64_t>(w);
            cost += clause.weight;
        }
        bool listed = numTrue == 0 && clause.numLiterals > 0;
        bool inHard = listed && clause.weight == 0;
        bool inSoft = listed && clause.weight != 0;
        numHard += inHard;
        numSoft += inSoft;
        int64_t hp = s->falsifiedHardPos[c];
        int64_t sp = s->falsifiedSoftPos[c];
        if (inHard ? (hp < 0 || static_cast<uint64_t>(hp) >= s->numFalsifiedHard || s->falsifiedHard[hp] != &clause)
                   : hp != -1)
            return at("falsifiedHard entry of clause", c);
        if (inSoft ? (sp < 0 || static_cast<uint64_t>(sp) >= s->numFalsifiedSoft || s->falsifiedSoft[sp] != &clause)
                   : sp != -1)
            return at("falsifiedSoft entry of clause", c);
    }
    if (s->numFalsifiedHard != numHard) return "numFalsifiedHard";
    if (s->numFalsifiedSoft != numSoft) return "numFalsifiedSoft";
    if (currentCost != cost) return "currentCost " + std::to_string(currentCost) + " expected " + std::to_string(cost);

    uint64_t numDecreasing = 0;
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) {
        if (s->scores[v] != scores[v])
            return at("score of variable", v) + ": " + std::to_string(s->scores[v]) + " expected " +
                   std::to_string(scores[v]);
        int64_t p = s->decreasingVarsPos[v];
        if (scores[v] > 0) {
            ++numDecreasing;
            if (p < 0 || static_cast<uint64_t>(p) >= s->numDecreasingVars || s->decreasingVars[p] != &vars[v])
                return at("decreasingVars entry of variable", v);
        } else if (p != -1) {
            return at("decreasingVarsPos of non-decreasing variable", v);
        }
    }
    if (s->numDecreasingVars != numDecreasing) return "numDecreasingVars";
    return "";
}
