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

namespace {

// Gives node n the outputs for "at least k" up to k = bound (or its size).
void extendNode(Engine& e, Totalizer& t, int32_t n, uint64_t bound) {
    uint64_t b = bound < t.nodes[n].size ? bound : t.nodes[n].size;
    if (t.nodes[n].left < 0 || t.nodes[n].outs.size() >= b) return;
    int32_t left = t.nodes[n].left, right = t.nodes[n].right;
    extendNode(e, t, left, b);
    extendNode(e, t, right, b);
    while (t.nodes[n].outs.size() < b) t.nodes[n].outs.push_back(newVar(e));
    TotNode& node = t.nodes[n];
    const std::vector<int>& a = t.nodes[left].outs;
    const std::vector<int>& c = t.nodes[right].outs;
    for (uint64_t i = 0; i <= a.size(); ++i) {
        for (uint64_t j = 0; j <= c.size() && i + j <= b; ++j) {
            if (i + j == 0) continue;
            if (i <= node.doneLeft && j <= node.doneRight && i + j <= node.doneOut) continue;
            addClause(e, {i ? -a[i - 1] : 0, j ? -c[j - 1] : 0, node.outs[i + j - 1]});
        }
    }
    node.doneLeft = a.size();
    node.doneRight = c.size();
    node.doneOut = b;
}

}  // namespace

// The output o_k of totalizer t, built on demand; 0 when k exceeds its inputs.
int totalizerOutput(Engine& e, Totalizer& t, uint64_t k) {
    if (k > t.nodes[t.root].size) return 0;
    extendNode(e, t, t.root, k);
    return t.nodes[t.root].outs[k - 1];
}

}  // namespace Lorvane
