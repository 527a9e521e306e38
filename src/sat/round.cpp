// One slice of the SAT side: the steps in their turn (see sat/round.h).
#include "sat/round.h"

#include "sat/cores.h"
#include "sat/harden.h"
#include "sat/improve.h"
#include "sat/load.h"
#include "sat/progress.h"
#include "sat/solve.h"

namespace Lorvane {

namespace {

// Conflicts a level's call may stay open before model improvement takes turns
// with it above the last level (measured: 5000 starves ItalyInstance1's
// level-6 call in some seeds; 20000 lets it end and still helps BrazilInstance1).
constexpr uint64_t kImproveAfterStall = 20000;

// The check for cost 0 waits for the last level of the stratification
// (before any core, the terms are the soft clauses' at their own weights):
// each level's call asks the same of the heavier terms, and a check that
// cannot succeed took half of each slice from those calls and left CaDiCaL
// its learnt clauses (maxksat-w3h-log-30k: 50000 units a slice, after which
// the calls of the levels took 20000 units each instead of 0 to 300).
bool zeroReady(Engine& e) {
    if (!e.lightestKnown) {
        e.lightestKnown = true;
        for (uint64_t i = 0; i < e.numSoftTerms; ++i)
            if (e.softWeight[i] != 0 && (e.lightestSoft == 0 || e.softWeight[i] < e.lightestSoft))
                e.lightestSoft = e.softWeight[i];
    }
    return e.level <= e.lightestSoft;
}

bool proven(const Engine& e) {
    return stored(e.seenStatus) && e.lowerBound >= e.upperBound && e.upperBound == e.seenCost;
}

}  // namespace

// Runs the SAT side for about `budget` conflicts. Returns the verdict for the
// driver; sets *progress when it found the first model or a better one.
// Its work, conflicts and the charges of its calls, is added to *work.
uint32_t runSat(Engine& e, const Result* result, uint64_t budget, bool* progress, uint64_t* work) {
    uint64_t& used = *work;
    used = 0;
    uint64_t improveUsed = 0;
    uint64_t linearUsed = 0;
    uint64_t zeroUsed = 0;
    const uint64_t zeroShare = e.wcnf->numHardClauses == 0 ? budget : budget / 2;
    for (;;) {
        seeResult(e, result);
        if (proven(e)) return companionOptimum;
        if (e.stage == Stage::done || used >= budget || stopSeen(e)) return handOver(e, result, progress);
        // While the check for cost 0 is open, CaDiCaL keeps its own phases:
        // forced to each better stored assignment, its search of a CNF of
        // 8000 clauses took 32 s instead of 18.
        bool zeroOpen = !e.zeroDone && !e.linearOnly && e.lowerBound == e.constant && e.zeroWork < zeroMaxWork(e) &&
                        zeroReady(e);
        if (!zeroOpen) setPhases(e, result);
        uint64_t limit = budget - used;
        bool levelModel = e.stage == Stage::search;
        if (e.stage == Stage::feasibility || (e.linearOnly && !stored(result->status))) {
            int answer = solveWithin(e, {}, limit, &used);
            if (answer == 0) return companionGoOn;
            if (answer == 20) return companionUnsat;
            e.stage = Stage::search;
            levelModel = false;
            *progress = true;
            say(e, "the hard clauses are satisfiable");
        } else if (!e.zeroDone && !e.linearOnly && stored(result->status) && e.lowerBound == e.constant &&
                   e.upperBound > e.lowerBound && zeroUsed < zeroShare && e.zeroWork < zeroMaxWork(e) && zeroReady(e)) {
            // Until the first core, part of each slice asks for a model of
            // cost 0 (of the soft clauses' terms), which is optimal: all of
            // it without hard clauses (a SAT problem given as MaxSAT), else half.
            if (e.zeroAct == 0) {
                e.zeroAct = newVar(e);
                for (uint32_t i = 0; i < e.numSoftTerms; ++i) addClause(e, {e.terms[i].lit, -e.zeroAct});
            }
            uint64_t before = used;
            int answer = solveWithin(e, {e.zeroAct}, zeroShare - zeroUsed, &used);
            zeroUsed += used - before;
            e.zeroWork += used - before;
            if (answer == 0) continue;
            e.zeroDone = true;
            if (answer == 20) {
                addClause(e, {-e.zeroAct});
                continue;
            }
            levelModel = false;
        } else if (!e.linearOff && stored(result->status) && e.upperBound > e.lowerBound &&
                   (e.linearOnly || linearUsed < budget / 4) &&
                   (e.linearOn || e.linearOnly || e.numClauses >= kLinearAtOnceClauses ||
                    (e.ollStalled &&
                     ((e.pending.empty() && !belowLevel(e)) || e.levelStall >= kImproveAfterStall)))) {
            // Once the core-guided stage has stopped moving (or at once on
            // large instances), the model-improving phase gets up to a
            // quarter of each slice; the rest goes on with the cores and the
            // improvement of single soft clauses (at 1/2, the cores lost
            // g2_n56e57_n61e85's proof and BrazilInstance1 cost 51, not 44).
            e.linearOn = true;
            uint64_t share = e.linearOnly ? limit : budget / 4 - linearUsed;
            uint64_t before = used;
            linearStep(e, result, share, &used);
            linearUsed += used - before;
            // Its models are held until the slice ends; after it ran out of
            // better ones at the exact weights, the lower bound proves at the top.
            continue;
        } else if (e.linearOnly) {
            return handOver(e, result, progress);
        } else if (e.ollStalled &&
                   ((e.pending.empty() && !belowLevel(e)) || e.levelStall >= kImproveAfterStall) &&
                   stored(result->status) &&
                   e.upperBound > e.lowerBound &&
                   improveUsed < budget / 2 &&
                   (!e.improveBuilt || e.improveCost != result->cost || e.improveNext < e.improveCandidates.size() ||
                    (!e.improveOpen.empty() && e.improveLimit < kImproveMaxConflicts))) {
            // While the call at the last level (every term assumed) stays
            // open, or the call at a higher level has stayed open for long,
            // model improvement gets up to half of the slice.
            uint64_t share = budget / 2 - improveUsed;
            uint64_t before = used;
            int answer = improveStep(e, result, share, &used);
            improveUsed += used - before;
            if (answer != 10) continue;
            levelModel = false;
        } else {
            std::vector<int> lits = levelAssumptions(e);
            uint64_t before = used;
            int answer = solveWithin(e, lits, limit, &used);
            e.ollStalled = answer == 0;
            e.levelStall = answer == 0 ? e.levelStall + (used - before) : 0;
            if (answer == 0) return handOver(e, result, progress);
            if (answer == 20) {
                std::vector<uint32_t> core;
                for (size_t i = 0; i < lits.size(); ++i)
                    if (e.solver->failed(lits[i])) core.push_back(static_cast<uint32_t>(e.assumed[i]));
                if (core.empty()) {
                    // Only hardened terms, which every assignment cheaper than
                    // the stored one satisfies, stand against the hard clauses:
                    // nothing is cheaper than the stored one.
                    if (stored(e.seenStatus)) {
                        e.lowerBound = e.upperBound;
                        return companionOptimum;
                    }
                    return companionUnsat;
                }
                minimiseCore(e, core, &used);
                Weight w = e.terms[core[0]].weight;
                for (uint32_t index : core)
                    if (e.terms[index].weight < w) w = e.terms[index].weight;
                for (uint32_t index : core) e.terms[index].weight -= w;
                e.lowerBound += w;
                ++e.numCores;
                e.pending.push_back({core, w});
                harden(e);
                continue;
            }
        }
        // A model: hand it over when it beats the stored result.
        readModel(e);
        Weight cost = costOf(e, e.model.data());
        bool better = cost < result->cost;
        if (levelModel) {
            if (!e.pending.empty()) {
                relaxPending(e);
            } else {
                Weight next = nextLevel(e);
                if (next == 0) {
                    // Every term of positive weight holds: this model costs the
                    // lower bound, so it is optimal.
                    e.stage = Stage::done;
                } else {
                    e.level = next;
                }
            }
        }
        if (better) {
            *progress = true;
            for (uint64_t v = 0; v < e.numVariables; ++v) e.wcnf->variables[v].value = e.model[v];
            e.modelCost = cost;
            return companionModel;
        }
    }
}

}  // namespace Lorvane
