// Core minimisation, relaxation and stratification levels (see sat/cores.h).
#include "sat/cores.h"

#include <algorithm>

#include "sat/solve.h"
#include "sat/totalizer.h"

namespace Lorvane {

namespace {

constexpr uint64_t kMinimiseConflicts = 1000;  // per core
constexpr uint64_t kMinimiseCallConflicts = 100;
constexpr uint64_t kMinimiseMaxCore = 300;

}  // namespace

// The assumptions of the current level, with their term indices in e.assumed.
std::vector<int> levelAssumptions(Engine& e) {
    std::vector<int> lits;
    e.assumed.clear();
    for (uint32_t i = 0; i < e.terms.size(); ++i) {
        const Term& t = e.terms[i];
        if (t.weight == 0 || t.weight < e.level) continue;
        lits.push_back(t.lit);
        e.assumed.push_back(static_cast<int>(i));
    }
    return lits;
}

// Drops terms from the core while the rest stays unsatisfiable, within a
// small conflict budget; cores beyond a size are left as they are.
void minimiseCore(Engine& e, std::vector<uint32_t>& core, uint64_t* used) {
    if (core.size() <= 1 || core.size() > kMinimiseMaxCore) return;
    uint64_t spent = 0;
    for (size_t k = 0; k < core.size() && core.size() > 1 && spent < kMinimiseConflicts;) {
        std::vector<int> lits;
        for (size_t i = 0; i < core.size(); ++i)
            if (i != k) lits.push_back(e.terms[core[i]].lit);
        uint64_t before = spent;
        int answer = solveWithin(e, lits, kMinimiseCallConflicts, &spent);
        *used += spent - before;
        if (answer != 20) {
            ++k;
            continue;
        }
        std::vector<uint32_t> smaller;
        for (size_t i = 0; i < core.size(); ++i)
            if (i != k && e.solver->failed(e.terms[core[i]].lit)) smaller.push_back(core[i]);
        core.swap(smaller);  // the term at k is gone; the next one moved there
    }
}

namespace {

// A term that lost all of its weight and belongs to a totalizer lets the
// totalizer's next output into the objective.
void followTerm(Engine& e, uint32_t index) {
    Term& t = e.terms[index];
    if (t.totalizer == 0 || t.followed || t.hardened || t.weight != 0) return;
    t.followed = true;
    uint32_t z = t.totalizer;
    uint64_t k = t.bound + 1;
    Totalizer& tot = e.totalizers[z - 1];
    int out = totalizerOutput(e, tot, k);
    if (out == 0) return;
    Weight w = tot.weight;
    e.terms.push_back({-out, w, z, k, false, false, kNoClause});
    if (w > e.maxTermWeight) e.maxTermWeight = w;
}

}  // namespace

// Relaxes the cores found at this level: a totalizer over each core of two or
// more terms, whose first output term -o_2 enters with the core's weight.
void relaxPending(Engine& e) {
    std::vector<PendingCore> cores;
    cores.swap(e.pending);
    for (PendingCore& core : cores) {
        for (uint32_t index : core.terms) followTerm(e, index);
        if (core.terms.size() < 2) continue;
        std::vector<int> inputs;
        for (uint32_t index : core.terms) inputs.push_back(-e.terms[index].lit);
        e.totalizers.push_back({});
        Totalizer& tot = e.totalizers.back();
        tot.weight = core.weight;
        tot.root = buildTree(tot, inputs, 0, inputs.size());
        uint32_t z = static_cast<uint32_t>(e.totalizers.size());
        int out = totalizerOutput(e, tot, 2);
        e.terms.push_back({-out, core.weight, z, 2, false, false, kNoClause});
        if (core.weight > e.maxTermWeight) e.maxTermWeight = core.weight;
    }
}

// Whether some term of positive weight lies below the level.
bool belowLevel(const Engine& e) {
    for (const Term& t : e.terms)
        if (t.weight != 0 && t.weight < e.level) return true;
    return false;
}

// The next level, or 0 when no term of positive weight lies below this one.
// Diversity decides how far it goes: from the largest weight below the level
// down, it takes in the next distinct weight while the weights taken so far
// have fewer than kLevelRepeats terms each and the weight is at least
// level / kLevelDrop. Weights that repeat keep a level each, as a level per
// distinct weight did before; diverse ones (log-uniform weights up to 10^6
// are ten thousand distinct ones) share a level per factor kLevelDrop, where
// a level each cost a SAT call and a model per term.
Weight nextLevel(const Engine& e) {
    Weight next = 0;
    uint64_t repeats = 0;  // terms of weight next
    for (const Term& t : e.terms) {
        if (t.weight == 0 || t.weight >= e.level || t.weight < next) continue;
        if (t.weight > next) repeats = 0;
        next = t.weight;
        ++repeats;
    }
    const Weight floor = e.level / kLevelDrop;
    if (next == 0 || e.levelPerWeight || repeats >= kLevelRepeats || next < floor) return next;
    std::vector<Weight> window;  // the weights that may share the level, heaviest first
    for (const Term& t : e.terms)
        if (t.weight != 0 && t.weight <= next && t.weight >= floor) window.push_back(t.weight);
    std::sort(window.begin(), window.end(), [](Weight a, Weight b) { return a > b; });
    uint64_t taken = 0, distinct = 0;
    for (Weight w : window) {
        if (distinct == 0 || w != next) {
            if (distinct != 0 && taken >= kLevelRepeats * distinct) break;
            next = w;
            ++distinct;
        }
        ++taken;
    }
    return next;
}

}  // namespace Lorvane
