// An upper bound on a weighted sum of literals for the companion's
// model-improving search: a generalized totalizer (a tree of nodes, each with
// one output per distinct sum its inputs can reach) whose sums are capped, so
// that "sum < B" for any B up to the cap is a set of clauses that forbid the
// outputs at or above B. A tighter bound later only forbids more outputs: the
// encoding is built once per weight resolution.
//
// Weights reach 2^63 - 1 and their sums exceed 2^64: sums are 128-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Lorvane {

using ObjectiveWeight = unsigned __int128;

struct ObjectiveInput {
    int lit;  // counts its weight when true
    ObjectiveWeight weight;
};

// An output: implied by "the true inputs weigh at least sum" (sums at or
// above the cap share the output at the cap).
struct ObjectiveOutput {
    ObjectiveWeight sum;
    int lit;
};

// Where the clauses go: newVar returns a fresh variable, addClause takes a
// clause of up to four literals (0 ends it early).
struct ObjectiveSink {
    int (*newVar)(void* data);
    void (*addClause)(void* data, int a, int b, int c, int d);
    void* data;
};

// The clauses that a build over `inputs` with sums capped at `cap` makes, or
// more than `limit` when it would make more (counted without making any).
uint64_t objective_size(const std::vector<ObjectiveInput>& inputs, ObjectiveWeight cap, uint64_t limit);

// Builds the encoding; the outputs of its root, by increasing sum, go to
// *outputs. Inputs of weight 0 are left out; the cap must be positive.
void objective_build(const std::vector<ObjectiveInput>& inputs, ObjectiveWeight cap, const ObjectiveSink* sink,
                     std::vector<ObjectiveOutput>* outputs);

// The index of the first output whose sum is at least `bound`: forbidding
// it and all after it says "the true inputs weigh less than bound".
size_t objective_firstAtLeast(const std::vector<ObjectiveOutput>& outputs, ObjectiveWeight bound);

// A second encoding whose size does not depend on any bound: a network of
// full and half adders over the inputs' weight bits gives the binary sum of
// the true inputs' weights, exactly (both directions of every adder); a
// comparator "sum < B" reads B from assumptions on its own bound variables,
// so a new bound costs no clause. Its size is about 14 clauses per 1 bit of
// the inputs' weights.
struct ObjectiveAdder {
    std::vector<int> sum;    // bits of the sum, least significant first; 0 for a bit that is always false
    std::vector<int> bound;  // the comparator's bound variables, one per bit of the sum
    int act;                 // assumed: the sum is below the bound
};

// The clauses the adder and its comparator make over `inputs`.
uint64_t objective_adderSize(const std::vector<ObjectiveInput>& inputs);

void objective_buildAdder(const std::vector<ObjectiveInput>& inputs, const ObjectiveSink* sink, ObjectiveAdder* adder);

// The assumptions for "the true inputs weigh less than bound" (bound > 0);
// none when every sum is below it.
std::vector<int> objective_adderBelow(const ObjectiveAdder& adder, ObjectiveWeight bound);

}  // namespace Lorvane
