// The capped generalized totalizer of objective.h.
#include "sat/objective.h"

#include <algorithm>

namespace Lorvane {

namespace {

ObjectiveWeight capped(ObjectiveWeight s, ObjectiveWeight cap) { return s < cap ? s : cap; }

// The distinct sums of a node from its children's (both sorted), capped;
// every pair (including one side alone) is one clause.
std::vector<ObjectiveWeight> combinedSums(const std::vector<ObjectiveWeight>& a, const std::vector<ObjectiveWeight>& b,
                                          ObjectiveWeight cap) {
    std::vector<ObjectiveWeight> sums;
    sums.reserve(a.size() + b.size());
    for (ObjectiveWeight x : a) sums.push_back(x);
    for (ObjectiveWeight y : b) sums.push_back(y);
    for (ObjectiveWeight x : a)
        for (ObjectiveWeight y : b) sums.push_back(capped(x + y, cap));
    std::sort(sums.begin(), sums.end());
    sums.erase(std::unique(sums.begin(), sums.end()), sums.end());
    return sums;
}

// Sums of inputs[from, to) with the clauses counted into *size; stops
// early (with *size above limit) once the count passes the limit.
std::vector<ObjectiveWeight> countRange(const std::vector<ObjectiveInput>& inputs, size_t from, size_t to,
                                        ObjectiveWeight cap, uint64_t limit, uint64_t* size) {
    if (to - from == 1) return {capped(inputs[from].weight, cap)};
    size_t mid = from + (to - from) / 2;
    std::vector<ObjectiveWeight> a = countRange(inputs, from, mid, cap, limit, size);
    if (*size > limit) return {};
    std::vector<ObjectiveWeight> b = countRange(inputs, mid, to, cap, limit, size);
    if (*size > limit) return {};
    uint64_t here = a.size() * b.size() + a.size() + b.size();
    *size += here;
    if (*size > limit || here > limit) {
        *size = limit + 1;
        return {};
    }
    return combinedSums(a, b, cap);
}

std::vector<ObjectiveOutput> buildRange(const std::vector<ObjectiveInput>& inputs, size_t from, size_t to,
                                        ObjectiveWeight cap, const ObjectiveSink* sink) {
    if (to - from == 1) return {{capped(inputs[from].weight, cap), inputs[from].lit}};
    size_t mid = from + (to - from) / 2;
    std::vector<ObjectiveOutput> a = buildRange(inputs, from, mid, cap, sink);
    std::vector<ObjectiveOutput> b = buildRange(inputs, mid, to, cap, sink);
    std::vector<ObjectiveWeight> sa, sb;
    for (const ObjectiveOutput& o : a) sa.push_back(o.sum);
    for (const ObjectiveOutput& o : b) sb.push_back(o.sum);
    std::vector<ObjectiveWeight> sums = combinedSums(sa, sb, cap);
    std::vector<ObjectiveOutput> outs;
    outs.reserve(sums.size());
    for (ObjectiveWeight s : sums) outs.push_back({s, sink->newVar(sink->data)});
    auto litOf = [&outs](ObjectiveWeight s) {
        return std::lower_bound(outs.begin(), outs.end(), s,
                                [](const ObjectiveOutput& o, ObjectiveWeight v) { return o.sum < v; })
            ->lit;
    };
    for (const ObjectiveOutput& x : a) sink->addClause(sink->data, -x.lit, litOf(x.sum), 0);
    for (const ObjectiveOutput& y : b) sink->addClause(sink->data, -y.lit, litOf(y.sum), 0);
    for (const ObjectiveOutput& x : a)
        for (const ObjectiveOutput& y : b) sink->addClause(sink->data, -x.lit, -y.lit, litOf(capped(x.sum + y.sum, cap)));
    return outs;
}

std::vector<ObjectiveInput> weighted(const std::vector<ObjectiveInput>& inputs) {
    std::vector<ObjectiveInput> kept;
    for (const ObjectiveInput& in : inputs)
        if (in.weight != 0) kept.push_back(in);
    return kept;
}

}  // namespace

uint64_t objective_size(const std::vector<ObjectiveInput>& inputs, ObjectiveWeight cap, uint64_t limit) {
    std::vector<ObjectiveInput> kept = weighted(inputs);
    if (kept.empty()) return 0;
    uint64_t size = 0;
    countRange(kept, 0, kept.size(), cap, limit, &size);
    return size;
}

void objective_build(const std::vector<ObjectiveInput>& inputs, ObjectiveWeight cap, const ObjectiveSink* sink,
                     std::vector<ObjectiveOutput>* outputs) {
    outputs->clear();
    std::vector<ObjectiveInput> kept = weighted(inputs);
    if (kept.empty()) return;
    *outputs = buildRange(kept, 0, kept.size(), cap, sink);
}

size_t objective_firstAtLeast(const std::vector<ObjectiveOutput>& outputs, ObjectiveWeight bound) {
    return static_cast<size_t>(
        std::lower_bound(outputs.begin(), outputs.end(), bound,
                         [](const ObjectiveOutput& o, ObjectiveWeight v) { return o.sum < v; }) -
        outputs.begin());
}

}  // namespace Lorvane
