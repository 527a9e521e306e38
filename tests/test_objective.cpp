// The objective's bound encoding: for every assignment of a few inputs and
// every bound up to the cap, forbidding the outputs at or above the bound
// must leave the clauses satisfiable exactly when the true inputs weigh less.
#include "../src/sat/objective.cpp"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lorvane;

namespace {

using W = unsigned __int128;

struct Clauses {
    int maxVar = 0;
    std::vector<std::vector<int>> list;
};

int newVar(void* data) { return ++static_cast<Clauses*>(data)->maxVar; }
void addClause(void* data, int a, int b, int c, int d) {
    std::vector<int> clause;
    for (int l : {a, b, c, d})
        if (l != 0) clause.push_back(l);
    static_cast<Clauses*>(data)->list.push_back(clause);
}

// With the inputs fixed, every clause is "these hold, so this new variable
// holds": the least assignment of the new variables, by propagation, is
// true on exactly the outputs that every extension makes true. Forbidding
// outputs (clauses of negative literals only) is satisfiable exactly when
// none of them is true there.
std::vector<bool> leastModel(const Clauses& c, int numInputs, unsigned bits) {
    std::vector<bool> value(static_cast<size_t>(c.maxVar) + 1, false);
    for (int v = 1; v <= numInputs; ++v) value[v] = (bits >> (v - 1) & 1) != 0;
    auto holds = [&value](int l) { return l > 0 ? value[l] : !value[-l]; };
    for (bool changed = true; changed;) {
        changed = false;
        for (const std::vector<int>& clause : c.list) {
            int head = clause.back();
            EXPECT_GT(head, numInputs) << "a clause must end in a new variable, positive";
            bool body = true;
            for (size_t i = 0; i + 1 < clause.size(); ++i) body = body && !holds(clause[i]);
            if (body && !value[head]) value[head] = changed = true;
        }
    }
    return value;
}

const W kMax63 = (W(1) << 63) - 1;

TEST(Objective, BoundsHoldForEveryAssignmentAndEveryBound) {
    const std::vector<std::vector<W>> weightSets = {
        {1},
        {5},
        {1, 1, 1, 1, 1},
        {1, 2, 4, 8},
        {3, 3, 5, 7, 2},
        {kMax63, 1},
        {kMax63, kMax63, kMax63},
        {kMax63, kMax63 - 1, 2, 0},  // a weight of 0 counts nothing
        {kMax63, 1, kMax63, 1, kMax63},
    };
    for (const std::vector<W>& weights : weightSets) {
        int n = static_cast<int>(weights.size());
        // Inputs in both polarities: input i is "variable i + 1" or its negation.
        std::vector<ObjectiveInput> inputs;
        for (int i = 0; i < n; ++i) inputs.push_back({i % 2 ? -(i + 1) : i + 1, weights[i]});
        // Every distinct subset sum, and one off it each side, as caps and bounds.
        std::vector<W> sums;
        for (unsigned bits = 0; bits < (1u << n); ++bits) {
            W s = 0;
            for (int i = 0; i < n; ++i)
                if (bits >> i & 1) s += weights[i];
            for (W d : {W(0), W(1)}) {
                sums.push_back(s + d);
                if (s >= d) sums.push_back(s - d);
            }
        }
        std::sort(sums.begin(), sums.end());
        sums.erase(std::unique(sums.begin(), sums.end()), sums.end());
        for (W cap : sums) {
            if (cap == 0) continue;
            Clauses c;
            c.maxVar = n;
            ObjectiveSink sink = {newVar, addClause, &c};
            std::vector<ObjectiveOutput> outputs;
            objective_build(inputs, cap, &sink, &outputs);
            uint64_t size = objective_size(inputs, cap, UINT64_MAX);
            EXPECT_EQ(size, c.list.size()) << "cap " << toDecimal(cap);
            if (size > 1) {
                EXPECT_GT(objective_size(inputs, cap, size - 1), size - 1);
            }
            for (size_t i = 1; i < outputs.size(); ++i) ASSERT_LT(outputs[i - 1].sum, outputs[i].sum);
            for (unsigned bits = 0; bits < (1u << n); ++bits) {
                std::vector<bool> value = leastModel(c, n, bits);
                W weight = 0;
                for (int i = 0; i < n; ++i) {
                    bool inputTrue = inputs[i].lit > 0 ? (bits >> i & 1) : !(bits >> i & 1);
                    if (inputTrue) weight += weights[i];
                }
                for (W bound : sums) {
                    if (bound == 0 || bound > cap) continue;
                    bool blocked = false;
                    for (size_t i = objective_firstAtLeast(outputs, bound); i < outputs.size(); ++i) {
                        int l = outputs[i].lit;
                        blocked = blocked || (l > 0 ? value[l] : !value[-l]);
                    }
                    EXPECT_EQ(!blocked, weight < bound) << "cap " << toDecimal(cap) << " bound " << toDecimal(bound)
                                                        << " assignment " << bits << " weight " << toDecimal(weight);
                }
            }
        }
    }
}

TEST(Objective, NoWeightedInputsMakeNothing) {
    Clauses c;
    ObjectiveSink sink = {newVar, addClause, &c};
    std::vector<ObjectiveOutput> outputs = {{1, 1}};
    objective_build({{1, 0}, {-2, 0}}, 5, &sink, &outputs);
    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(c.list.empty());
    EXPECT_EQ(objective_size({{1, 0}}, 5, 10), 0u);
    EXPECT_EQ(objective_firstAtLeast(outputs, 1), 0u);
}

}  // namespace
