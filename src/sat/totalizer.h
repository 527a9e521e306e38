// Totalizers over a core's negated terms, the layer's own: a tree built once,
// whose outputs "at least k" are given clauses on demand, as the cores widen.
// It may use the record and the calls into CaDiCaL (sat/solve.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sat/engine.h"

namespace Lorvane {

// The nodes of t over inputs[from, to); returns the index of their root.
int32_t buildTree(Totalizer& t, const std::vector<int>& inputs, size_t from, size_t to);

// The output o_k of totalizer t, built on demand; 0 when k exceeds its inputs.
int totalizerOutput(Engine& e, Totalizer& t, uint64_t k);

// Gives node n the outputs for "at least k" up to k = bound (or its size):
// newVar() makes a variable, clause(a, b, c) a clause (0: no literal). For
// every totalizer of the layer, whichever solver its clauses go to.
template <class NewVar, class AddClause>
void extendTotalizerNode(Totalizer& t, int32_t n, uint64_t bound, NewVar& newVar, AddClause& clause) {
    uint64_t b = bound < t.nodes[n].size ? bound : t.nodes[n].size;
    if (t.nodes[n].left < 0 || t.nodes[n].outs.size() >= b) return;
    int32_t left = t.nodes[n].left, right = t.nodes[n].right;
    extendTotalizerNode(t, left, b, newVar, clause);
    extendTotalizerNode(t, right, b, newVar, clause);
    while (t.nodes[n].outs.size() < b) t.nodes[n].outs.push_back(newVar());
    TotNode& node = t.nodes[n];
    const std::vector<int>& a = t.nodes[left].outs;
    const std::vector<int>& c = t.nodes[right].outs;
    for (uint64_t i = 0; i <= a.size(); ++i) {
        for (uint64_t j = 0; j <= c.size() && i + j <= b; ++j) {
            if (i + j == 0) continue;
            if (i <= node.doneLeft && j <= node.doneRight && i + j <= node.doneOut) continue;
            clause(i ? -a[i - 1] : 0, j ? -c[j - 1] : 0, node.outs[i + j - 1]);
        }
    }
    node.doneLeft = a.size();
    node.doneRight = c.size();
    node.doneOut = b;
}

}  // namespace Lorvane
