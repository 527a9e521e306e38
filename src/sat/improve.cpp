// Single-clause improvement and the model-improving phase (see sat/improve.h).
#include "sat/improve.h"

#include <algorithm>

#include "sat/load.h"
#include "sat/progress.h"
#include "sat/solve.h"

namespace Lorvane {

namespace {

constexpr uint64_t kImproveConflicts = 1000;  // per falsified soft clause tried

constexpr int kImproveRounds = 8;             // calls per falsified soft clause

}  // namespace

// Model improvement: one SAT call for the next soft clause that the stored
// assignment falsifies (heaviest first), asking for a model that satisfies it
// and every soft clause the stored assignment satisfies, from the stored
// assignment's phases. A model costs at least that clause's weight less;
// after a core or the limit the next clause's turn comes. Returns 10 with a
// model in e.model, 0 when this one failed, -1 when none is left to try.
int improveStep(Engine& e, const Result* result, uint64_t limit, uint64_t* used) {
    const uint8_t* values = result->assignment;
    if (!e.improveBuilt || e.improveCost != result->cost) {
        e.improveHolds.assign(e.numSoftTerms, 0);
        e.improveCandidates.clear();
        for (uint32_t i = 0; i < e.numSoftTerms; ++i) {
            e.improveHolds[i] = softTermHolds(e, i, values);
            if (!e.improveHolds[i] && !e.terms[i].hardened) e.improveCandidates.push_back(i);
        }
        std::stable_sort(e.improveCandidates.begin(), e.improveCandidates.end(),
                         [&e](uint32_t a, uint32_t b) { return e.softWeight[a] > e.softWeight[b]; });
        e.improveNext = 0;
        e.improveBuilt = true;
        e.improveCost = result->cost;
        e.improveOpen.clear();
        e.improveLimit = kImproveConflicts;
    }
    if (e.improveNext >= e.improveCandidates.size() && !e.improveOpen.empty() && e.improveLimit < kImproveMaxConflicts) {
        // Those the limit stopped get a longer turn each.
        e.improveCandidates.swap(e.improveOpen);
        e.improveOpen.clear();
        e.improveNext = 0;
        e.improveLimit *= 2;
    }
    if (e.improveNext >= e.improveCandidates.size()) return -1;
    if (limit > e.improveLimit) limit = e.improveLimit;
    uint32_t target = e.improveCandidates[e.improveNext++];
    std::vector<uint32_t> kept;  // the satisfied terms still asked for
    for (uint32_t i = 0; i < e.numSoftTerms; ++i)
        if (e.improveHolds[i]) kept.push_back(i);
    // A core of the call lets go of its satisfied terms, while their weights
    // add up to less than the target's: a model still costs less.
    Weight dropped = 0;
    uint64_t spent = 0;
    int answer = 0;
    for (int round = 0; round < kImproveRounds && spent < limit; ++round) {
        std::vector<int> lits;
        for (uint32_t i : kept) lits.push_back(e.terms[i].lit);
        lits.push_back(e.terms[target].lit);
        for (uint64_t v = 0; v < e.numVariables; ++v) {
            int lit = static_cast<int>(v) + 1;
            e.solver->phase(values[v] ? lit : -lit);
        }
        for (uint32_t i = 0; i < e.numSoftTerms; ++i)
            if (e.terms[i].clause != kNoClause) e.solver->phase(e.improveHolds[i] ? e.terms[i].lit : -e.terms[i].lit);
        e.phasesForced = true;  // solveWithin releases the instance's variables
        answer = solveWithin(e, lits, limit - spent, &spent);
        for (uint32_t i = 0; i < e.numSoftTerms; ++i)
            if (e.terms[i].clause != kNoClause) e.solver->unphase(e.terms[i].lit);
        if (answer != 20 || !e.solver->failed(e.terms[target].lit)) break;
        std::vector<uint32_t> rest;
        for (uint32_t i : kept) {
            if (e.solver->failed(e.terms[i].lit))
                dropped += e.softWeight[i];
            else
                rest.push_back(i);
        }
        if (rest.size() == kept.size() || dropped >= e.softWeight[target]) break;
        kept.swap(rest);
    }
    *used += spent;
    if (answer == 0) e.improveOpen.push_back(target);
    return answer == 10 ? 10 : 0;
}

namespace {

// The assignment the phase improves: the stored one, unless its own is cheaper.
const uint8_t* workValues(Engine& e, const Result* result) {
    if (!e.workValid || e.upperBound < e.workCost) {
        e.work.assign(result->assignment, result->assignment + e.numVariables);
        e.workCost = e.upperBound;
        e.workValid = true;
    }
    return e.work.data();
}

// Takes a model of the phase when it is cheaper than the one held.
void holdModel(Engine& e, const std::vector<uint8_t>& model, Weight cost) {
    if (e.workValid && cost >= e.workCost) return;
    e.work = model;
    e.workCost = cost;
    e.workValid = true;
}

}  // namespace

// ---- the model-improving phase ----
//
// A linear search from above on the soft clauses' terms, core-boosted: it
// starts once the core-guided stage stops moving, keeps its cores' hardened
// terms and CaDiCaL's learnt clauses, and its lower bound still proves. At
// resolution 2^s every term weighs floor(w / 2^s) (lighter ones drop out), so
// that the encoding stays small; a resolution that has no better model is
// followed by one 2^3 finer, down to the exact weights, where no better
// model proves the stored result optimal. Models tighten the bound; each is
// handed over when it beats the stored result.

namespace {

constexpr uint64_t kLinearMinClauses = 1000000;  // encoding budget: at least this, or the instance's size
constexpr int kLinearStep = 3;                   // bits of resolution gained per step
constexpr uint64_t kLinearStall = 50000;         // work at a resolution without a model before a coarser one
constexpr int kLinearBacks = 3;                  // ways back to a coarser resolution before the phase gives up

Weight scaledWeight(const Engine& e, uint32_t i, int shift) { return e.softWeight[i] >> shift; }

// The terms' weight that `values` fails at resolution 2^shift.
Weight scaledCost(const Engine& e, const uint8_t* values, int shift) {
    Weight cost = 0;
    for (uint32_t i = 0; i < e.numSoftTerms; ++i)
        if (!softTermHolds(e, i, values)) cost += scaledWeight(e, i, shift);
    return cost;
}

void sayLinear(const Engine& e) {
    say(e, "model improvement at weights / 2^%d, bound %s, %s of %llu clauses", e.linearShift,
        toText(e.linearBound).c_str(), e.linearAdder ? "adder network" : "capped totalizer",
        static_cast<unsigned long long>(e.linearSize));
}

int sinkNewVar(void* data) { return newVar(*static_cast<Engine*>(data)); }
void sinkAddClause(void* data, int a, int b, int c, int d) { addClause(*static_cast<Engine*>(data), {a, b, c, d}); }

// Forbids the outputs at or above `bound` (the adder reads it from assumptions).
void tightenLinear(Engine& e, Weight bound) {
    if (e.linearAdder) {
        if (bound < e.linearBound) e.linearBound = bound;
        if (bound == 0) addClause(e, {-e.linearAct});
        return;
    }
    size_t first = objective_firstAtLeast(e.linearOutputs, bound);
    for (size_t i = first; i < e.linearForbidden; ++i) addClause(e, {-e.linearAct, -e.linearOutputs[i].lit});
    if (first < e.linearForbidden) e.linearForbidden = first;
    if (bound < e.linearBound) e.linearBound = bound;
    if (bound == 0) addClause(e, {-e.linearAct});  // nothing weighs less than 0
}

// Every literal of a soft clause implies its selector, for the terms of
// weight at resolution 2^shift: an adder learns nothing about the sum from
// selectors left open (on 6 variables and 160 such terms, 40000 conflicts
// did not refute a bound).
void defineSelectors(Engine& e, int shift) {
    e.linearDefined.resize(e.numSoftTerms, 0);
    for (uint32_t i = 0; i < e.numSoftTerms; ++i) {
        const Term& t = e.terms[i];
        if (t.clause == kNoClause || e.linearDefined[i] || scaledWeight(e, i, shift) == 0) continue;
        e.linearDefined[i] = 1;
        const Clause& clause = e.wcnf->clauses[t.clause];
        for (uint64_t k = 0; k < clause.numLiterals; ++k) {
            int v = static_cast<int>(clause.literals[k].variable) + 1;
            addClause(e, {t.lit, clause.literals[k].negated ? v : -v});
        }
    }
}

// Builds the encoding at the finest resolution from 2^shift that fits the
// budget, below 2^below, capped at the stored assignment's cost there;
// false when none fits. Its clauses are charged to *used.
bool buildLinear(Engine& e, const Result* result, int shift, int below, uint64_t* used) {
    uint64_t budget = e.numClauses > kLinearMinClauses ? e.numClauses : kLinearMinClauses;
    // The capped totalizer propagates far better (at 2^17 on
    // setcover-w-log-100k the adder found no model in 25 s, the totalizer at
    // 2^19 seven in 59 conflicts): the adder only where no totalizer fits.
    for (int pass = 0; pass < 2; ++pass)
    for (int s = shift; s < below; ++s) {
        Weight bound = scaledCost(e, workValues(e, result), s);
        std::vector<ObjectiveInput> inputs;
        for (uint32_t i = 0; i < e.numSoftTerms; ++i) {
            Weight w = scaledWeight(e, i, s);
            if (w != 0 && !e.terms[i].hardened) inputs.push_back({-e.terms[i].lit, w});
        }
        if (bound == 0) {
            // Nothing to improve at this resolution: an empty encoding whose
            // search fails at once.
            inputs.clear();
        }
        uint64_t size = bound == 0 ? 0 : objective_size(inputs, bound, budget);
        bool adder = size > budget;
        if (adder != (pass == 1)) continue;
        if (adder) size = objective_adderSize(inputs);
        if (size > budget) continue;
        if (e.linearAct != 0) addClause(e, {-e.linearAct});  // the coarser bound no longer holds
        e.linearAct = newVar(e);
        e.linearOutputs.clear();
        e.linearAdder = adder;
        e.linearSize = size;
        ObjectiveSink sink = {sinkNewVar, sinkAddClause, &e};
        if (adder) {
            defineSelectors(e, s);
            objective_buildAdder(inputs, &sink, &e.linearSum);
            addClause(e, {-e.linearAct, e.linearSum.act});
        } else if (bound != 0) {
            objective_build(inputs, bound, &sink, &e.linearOutputs);
        }
        e.linearForbidden = e.linearOutputs.size();
        e.linearBound = bound + 1;
        tightenLinear(e, bound);
        e.linearShift = s;
        e.linearBuilt = true;
        e.linearSeenCost = e.workCost;
        e.linearResume = false;
        e.linearStall = 0;
        *used += size / kSizePerConflict;
        return true;
    }
    return false;
}

}  // namespace

// One call of the phase. Returns 10 with a model in e.model, 0 when it
// reached its limit or moved to a finer resolution, 20 when the exact
// resolution has no better model (the stored result is optimal), -1 when the
// phase is over.
int linearStep(Engine& e, const Result* result, uint64_t limit, uint64_t* used) {
    if (!e.linearBuilt) {
        int start = e.weightBits > kLinearStep ? e.weightBits - kLinearStep : 0;
        if (!buildLinear(e, result, start, e.weightBits, used)) {
            e.linearOff = true;
            say(e, "model improvement: no encoding of the objective fits");
            return -1;
        }
        e.linearTop = e.linearShift;
        e.linearStallLimit = kLinearStall;
        sayLinear(e);
    }
    const uint8_t* values = workValues(e, result);
    if (e.linearSeenCost != e.workCost) {
        // The local search stored a better assignment: its cost here bounds.
        e.linearSeenCost = e.workCost;
        Weight c = scaledCost(e, values, e.linearShift);
        if (c < e.linearBound) tightenLinear(e, c);
        e.linearResume = false;
    }
    if (!e.linearResume) {
        // Every new call starts from the best assignment.
        for (uint64_t v = 0; v < e.numVariables; ++v) {
            int lit = static_cast<int>(v) + 1;
            e.solver->phase(values[v] ? lit : -lit);
        }
        for (uint32_t i = 0; i < e.numSoftTerms; ++i)
            if (e.terms[i].clause != kNoClause)
                e.solver->phase(softTermHolds(e, i, values) ? e.terms[i].lit : -e.terms[i].lit);
        e.phasesForced = true;
    }
    bool forced = !e.linearResume;
    std::vector<int> assumptions = {e.linearAct};
    if (e.linearAdder)
        for (int lit : objective_adderBelow(e.linearSum, e.linearBound)) assumptions.push_back(lit);
    uint64_t before = *used;
    int answer = solveWithin(e, assumptions, limit, used);
    if (forced)
        for (uint32_t i = 0; i < e.numSoftTerms; ++i)
            if (e.terms[i].clause != kNoClause) e.solver->unphase(e.terms[i].lit);
    e.linearResume = answer == 0;
    if (answer == 10) {
        readModel(e);
        holdModel(e, e.model, costOf(e, e.model.data()));
        e.linearSeenCost = e.workCost;
        ++e.linearModels;
        e.linearStall = 0;
        tightenLinear(e, scaledCost(e, e.model.data(), e.linearShift));
        say(e, "model improvement: bound %s at weights / 2^%d, %llu models, %llu conflicts", toText(e.linearBound).c_str(),
            e.linearShift, static_cast<unsigned long long>(e.linearModels),
            static_cast<unsigned long long>(e.counter->count));
        return 10;
    }
    if (answer == 0) {
        e.linearStall += *used - before;
        if (e.linearStall >= e.linearStallLimit && e.linearStallLimit >= (kLinearStall << kLinearBacks)) {
            // Stalled after every way back: the cores and the improvement of
            // single soft clauses take over, as when nothing fits.
            e.linearOff = true;
            addClause(e, {-e.linearAct});
            say(e, "model improvement: stalled at weights / 2^%d, phase over", e.linearShift);
            return -1;
        }
        if (e.linearStall >= e.linearStallLimit) {
            // A finer resolution that stalls goes back to a coarser one,
            // from the best model; the next stall may last twice as long.
            int from = e.linearShift;
            e.linearStallLimit *= 2;
            e.linearStall = 0;
            say(e, "model improvement: stalled at weights / 2^%d after %llu conflicts in all", from,
                static_cast<unsigned long long>(e.counter->count));
            if (from < e.linearTop && buildLinear(e, result, from + kLinearStep, e.weightBits + 1, used)) sayLinear(e);
        }
        return 0;
    }
    // No model below the bound at this resolution.
    if (e.linearShift == 0) {
        Weight bound = e.constant + e.linearBound;
        if (bound > e.lowerBound) e.lowerBound = bound;
        e.linearOff = true;
        // The bound is the held model's cost, which may not be stored yet:
        // the slice ends by handing it over, and nothing may build on this
        // bound meanwhile (hardening reads lowerBound as the cores' bound,
        // which it is not).
        e.stage = Stage::done;
        return 20;
    }
    int finer = e.linearShift > kLinearStep ? e.linearShift - kLinearStep : 0;
    int from = e.linearShift;
    if (!buildLinear(e, result, finer, from, used)) {
        // The finest resolution that fits is searched out: the cores and the
        // improvement of single soft clauses take over again.
        e.linearOff = true;
        addClause(e, {-e.linearAct});
        say(e, "model improvement: searched out at weights / 2^%d, the finest that fits", from);
        return -1;
    }
    sayLinear(e);
    return 0;
}

// At the end of a slice: the model the phase holds, when it beats the stored result.
uint32_t handOver(Engine& e, const Result* result, bool* progress) {
    if (!e.workValid || e.workCost >= result->cost) return companionGoOn;
    *progress = true;
    ++e.linearHanded;
    say(e, "model improvement hands over cost %s (%llu so far)", toText(e.workCost).c_str(),
        static_cast<unsigned long long>(e.linearHanded));
    for (uint64_t v = 0; v < e.numVariables; ++v) e.wcnf->variables[v].value = e.work[v];
    e.modelCost = e.workCost;
    return companionModel;
}

}  // namespace Lorvane
