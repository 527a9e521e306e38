// Totalizers built on demand (see sat/totalizer.h).
#include "sat/totalizer.h"

#include "sat/solve.h"

namespace Lorvane {

int32_t buildTree(Totalizer& t, const std::vector<int>& inputs, size_t from, size_t to) {
    int32_t index = static_cast<int32_t>(t.nodes.size());
    t.nodes.push_back({-1, -1, to - from, {}, 0, 0, 0});
    if (to - from == 1) {
        t.nodes[index].outs.push_back(inputs[from]);
        return index;
    }
    size_t mid = from + (to - from) / 2;
    int32_t left = buildTree(t, inputs, from, mid);
    int32_t right = buildTree(t, inputs, mid, to);
    t.nodes[index].left = left;
    t.nodes[index].right = right;
    return index;
}

// The output o_k of totalizer t, built on demand; 0 when k exceeds its inputs.
int totalizerOutput(Engine& e, Totalizer& t, uint64_t k) {
    if (k > t.nodes[t.root].size) return 0;
    auto newVariable = [&e]() { return newVar(e); };
    auto clause = [&e](int a, int b, int c) { addClause(e, {a, b, c}); };
    extendTotalizerNode(t, t.root, k, newVariable, clause);
    return t.nodes[t.root].outs[k - 1];
}

}  // namespace Lorvane
