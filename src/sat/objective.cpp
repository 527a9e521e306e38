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
    // Equal sums share one output, and the binary searches over outputs rely on this order. With
    // cap 5, {2, 3} and {3} give {2, 3, 5}, as 3 + 3 is capped to 5.
    sums.erase(std::unique(sums.begin(), sums.end()), sums.end());
    return sums;
}

// Sums of inputs[from, to) with the clauses counted into *size; stops
// early (with *size above limit) once the count passes the limit.
std::vector<ObjectiveWeight> countRange(const std::vector<ObjectiveInput>& inputs, size_t from, size_t to,
                                        ObjectiveWeight cap, uint64_t limit, uint64_t* size) {
    // A leaf is the input itself and costs no clause. The range must not be empty: it would split
    // into empty halves without end.
    if (to - from == 1) return {capped(inputs[from].weight, cap)};
    size_t mid = from + (to - from) / 2;
    std::vector<ObjectiveWeight> a = countRange(inputs, from, mid, cap, limit, size);
    if (*size > limit) return {};
    std::vector<ObjectiveWeight> b = countRange(inputs, mid, to, cap, limit, size);
    if (*size > limit) return {};
    // One clause per pair and one per output of either child, as buildRange emits them: 3 and 4
    // sums make 12 + 3 + 4 = 19.
    uint64_t here = a.size() * b.size() + a.size() + b.size();
    *size += here;
    // Tested before combinedSums, so that the sums of too large a node are not listed. Testing
    // here by itself still catches it when the addition to *size wraps around.
    if (*size > limit || here > limit) {
        *size = limit + 1;
        return {};
    }
    return combinedSums(a, b, cap);
}

// Works bottom up, each node returning its outputs sorted by sum. The halving must match
// countRange's, or the predicted size would differ from what is emitted.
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
    // The search finds an exact match: combinedSums put every child's sum and every capped pair
    // into sums.
    auto litOf = [&outs](ObjectiveWeight s) {
        return std::lower_bound(outs.begin(), outs.end(), s,
                                [](const ObjectiveOutput& o, ObjectiveWeight v) { return o.sum < v; })
            ->lit;
    };
    // Only the direction from inputs to outputs is encoded: a true output forces nothing below it.
    // That is enough for an upper bound, which only sets outputs false.
    for (const ObjectiveOutput& x : a) sink->addClause(sink->data, -x.lit, litOf(x.sum), 0, 0);
    for (const ObjectiveOutput& y : b) sink->addClause(sink->data, -y.lit, litOf(y.sum), 0, 0);
    for (const ObjectiveOutput& x : a)
        for (const ObjectiveOutput& y : b)
            sink->addClause(sink->data, -x.lit, -y.lit, litOf(capped(x.sum + y.sum, cap)), 0);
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
    // The recursion in countRange needs at least one input.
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

// Outputs of one node do not imply one another, so all from this index on must be forbidden: with
// inputs 2 and 5 and bound 2, a true 5 alone raises 5 but not 2. The result is outputs.size() when
// no sum reaches the bound. A bound above the cap would miss the output at the cap.
size_t objective_firstAtLeast(const std::vector<ObjectiveOutput>& outputs, ObjectiveWeight bound) {
    return static_cast<size_t>(
        std::lower_bound(outputs.begin(), outputs.end(), bound,
                         [](const ObjectiveOutput& o, ObjectiveWeight v) { return o.sum < v; }) -
        outputs.begin());
}

// ---- the adder network ----

namespace {

// objective_adderSize multiplies these, so they must follow the clauses that fullAdder, halfAdder
// and the comparator loop emit.
constexpr uint64_t kFullAdderClauses = 14;
constexpr uint64_t kHalfAdderClauses = 7;
constexpr uint64_t kComparatorClauses = 3;  // per bit of the sum

// The position of the highest set bit plus one: 0 gives 0 and 5 gives 3. The test of n comes first
// because shifting a 128-bit value by 128 is undefined.
int bitsOf(ObjectiveWeight w) {
    int n = 0;
    while (n < 128 && (w >> n) != 0) ++n;
    return n;
}

// The columns of weight bits: column j holds the inputs whose weight has bit j.
std::vector<std::vector<int>> columnsOf(const std::vector<ObjectiveInput>& inputs) {
    ObjectiveWeight total = 0;
    for (const ObjectiveInput& in : inputs) total += in.weight;  // the caller's weights sum below 2^128
    // The width comes from the total, not the widest input, to leave room for carries: weights 5
    // and 3 total 8, so there are four columns, of 2, 1, 1 and 0 literals.
    std::vector<std::vector<int>> columns(static_cast<size_t>(bitsOf(total)));
    for (const ObjectiveInput& in : inputs)
        for (int j = 0; j < 128 && (in.weight >> j) != 0; ++j)
            if ((in.weight >> j) & 1) columns[static_cast<size_t>(j)].push_back(in.lit);
    return columns;
}

// The first eight clauses make s the parity of a, b and c, one for each of their assignments; the
// last six make cy true exactly when at least two of them are.
void fullAdder(const ObjectiveSink* k, int a, int b, int c, int s, int cy) {
    k->addClause(k->data, -a, -b, -c, s);
    k->addClause(k->data, -a, b, c, s);
    k->addClause(k->data, a, -b, c, s);
    k->addClause(k->data, a, b, -c, s);
    k->addClause(k->data, a, b, c, -s);
    k->addClause(k->data, a, -b, -c, -s);
    k->addClause(k->data, -a, b, -c, -s);
    k->addClause(k->data, -a, -b, c, -s);
    k->addClause(k->data, -a, -b, cy, 0);
    k->addClause(k->data, -a, -c, cy, 0);
    k->addClause(k->data, -b, -c, cy, 0);
    k->addClause(k->data, a, b, -cy, 0);
    k->addClause(k->data, a, c, -cy, 0);
    k->addClause(k->data, b, c, -cy, 0);
}

void halfAdder(const ObjectiveSink* k, int a, int b, int s, int cy) {
    k->addClause(k->data, -a, -b, -s, 0);
    k->addClause(k->data, a, b, -s, 0);
    k->addClause(k->data, -a, b, s, 0);
    k->addClause(k->data, a, -b, s, 0);
    k->addClause(k->data, -a, -b, cy, 0);
    k->addClause(k->data, a, -cy, 0, 0);
    k->addClause(k->data, b, -cy, 0, 0);
}

}  // namespace

uint64_t objective_adderSize(const std::vector<ObjectiveInput>& inputs) {
    std::vector<ObjectiveInput> kept = weighted(inputs);
    std::vector<std::vector<int>> columns = columnsOf(kept);
    // Each adder takes three (two) bits of a column and gives one back to it
    // and one to the next: only the counts matter.
    std::vector<uint64_t> count(columns.size() + 1, 0);
    for (size_t j = 0; j < columns.size(); ++j) count[j] = columns[j].size();
    // An upper count for the comparator: a column with no sum bit emits one clause rather than
    // three. The extra one is the closing unit clause.
    uint64_t size = kComparatorClauses * columns.size() + 1;
    for (size_t j = 0; j < columns.size(); ++j) {
        // A full adder shrinks the column by two, a half adder by one: 6 bits take two full
        // adders, then one half adder, and send three carries up.
        uint64_t full = count[j] >= 3 ? (count[j] - 1) / 2 : 0;
        uint64_t left = count[j] - 2 * full;
        uint64_t half = left == 2 && j + 1 < columns.size() ? 1 : 0;
        size += full * kFullAdderClauses + half * kHalfAdderClauses;
        if (j + 1 < count.size()) count[j + 1] += full + half;
    }
    return size;
}

void objective_buildAdder(const std::vector<ObjectiveInput>& inputs, const ObjectiveSink* sink, ObjectiveAdder* adder) {
    std::vector<ObjectiveInput> kept = weighted(inputs);
    std::vector<std::vector<int>> columns = columnsOf(kept);
    adder->sum.assign(columns.size(), 0);
    for (size_t j = 0; j < columns.size(); ++j) {
        // First in, first out: the adders of a column form a balanced tree.
        std::vector<int>& col = columns[j];
        size_t next = 0;
        // Each round appends its sum bit to the same column until one bit is left. Carries go only
        // to the next column, which is therefore complete when its turn comes.
        while (col.size() - next >= 2) {
            int a = col[next], b = col[next + 1];
            int s = sink->newVar(sink->data);
            int cy = j + 1 < columns.size() ? sink->newVar(sink->data) : 0;
            if (col.size() - next >= 3) {
                int c = col[next + 2];
                next += 3;
                if (cy != 0) {
                    fullAdder(sink, a, b, c, s, cy);
                } else {
                    // No column above: the sum never carries out of the top bit.
                    int spare = sink->newVar(sink->data);
                    fullAdder(sink, a, b, c, s, spare);
                }
            } else {
                next += 2;
                if (cy != 0) {
                    halfAdder(sink, a, b, s, cy);
                } else {
                    int spare = sink->newVar(sink->data);
                    halfAdder(sink, a, b, s, spare);
                }
            }
            col.push_back(s);
            if (cy != 0) columns[j + 1].push_back(cy);
        }
        if (next < col.size()) adder->sum[j] = col[next];
    }
    // The comparator: e_(j+1) says the sum and the bound agree above bit j;
    // where they agree there, bit j of the sum is at most the bound's, and
    // they may not agree all the way down.
    adder->act = sink->newVar(sink->data);
    adder->bound.assign(columns.size(), 0);
    // The chain starts at act, so without that assumption every comparator clause can be satisfied
    // and the sum stays unbounded.
    int above = adder->act;
    for (size_t j = columns.size(); j-- > 0;) {
        int b = sink->newVar(sink->data);
        int e = sink->newVar(sink->data);
        adder->bound[j] = b;
        int s = adder->sum[j];
        // A missing sum bit counts as 0, which makes these two clauses vacuous. With sum 3 and
        // bound 3, e is forced at both bits and the closing clause conflicts; with sum 2, the
        // lowest bit leaves e free to be false.
        if (s != 0) {
            sink->addClause(sink->data, -above, -s, b, 0);
            sink->addClause(sink->data, -above, -s, e, 0);
        }
        sink->addClause(sink->data, -above, b, e, 0);
        above = e;
    }
    sink->addClause(sink->data, -above, 0, 0, 0);
}

std::vector<int> objective_adderBelow(const ObjectiveAdder& adder, ObjectiveWeight bound) {
    size_t n = adder.bound.size();
    // The sum has n bits, so a bound of 2^n or more excludes nothing. The guard on n avoids an
    // undefined shift by 128.
    if (n < 128 && (bound >> n) != 0) return {};
    std::vector<int> lits = {adder.act};
    // Zero bits are assumed too: a bound variable left free could be set true and loosen the
    // bound. With four bits, bound 5 assumes bits 0 and 2 true, 1 and 3 false.
    for (size_t j = 0; j < n; ++j) lits.push_back(((bound >> j) & 1) ? adder.bound[j] : -adder.bound[j]);
    return lits;
}

}  // namespace Lorvane
