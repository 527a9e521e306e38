// Loading the instance into CaDiCaL and the objective's terms (see sat/load.h).
#include "sat/load.h"

#include <new>
#include <unordered_map>

#include "sat/solve.h"

namespace Lorvane {

namespace {

int literalOf(const Literal& l) {
    int v = static_cast<int>(l.variable) + 1;
    return l.negated ? -v : v;
}

bool satisfiedBy(const Clause& clause, const uint8_t* values) {
    for (uint64_t i = 0; i < clause.numLiterals; ++i)
        if ((values[clause.literals[i].variable] != 0) != (clause.literals[i].negated != 0)) return true;
    return false;
}

}  // namespace

Weight costOf(const Engine& e, const uint8_t* values) {
    Weight cost = 0;
    for (uint64_t c = 0; c < e.numClauses; ++c) {
        const Clause& clause = e.wcnf->clauses[c];
        if (clause.weight != 0 && !satisfiedBy(clause, values)) cost += clause.weight;
    }
    return cost;
}

// Whether soft clause term i holds under the values of the instance's variables.
bool softTermHolds(const Engine& e, uint32_t i, const uint8_t* values) {
    const Term& t = e.terms[i];
    if (t.clause != kNoClause) return satisfiedBy(e.wcnf->clauses[t.clause], values);
    int v = t.lit > 0 ? t.lit : -t.lit;
    return (values[v - 1] != 0) == (t.lit > 0);
}

void load(Engine& e, const WCNF* wcnf) {
    e.wcnf = wcnf;
    e.numClauses = wcnf->numClauses;
    e.numVariables = wcnf->numVariables;
    if (wcnf->numVariables + wcnf->numClauses >= static_cast<uint64_t>(INT32_MAX) / 2) throw std::bad_alloc();
    e.counter = new ConflictCounter();
    e.solver = new CaDiCaL::Solver();
    e.solver->set("quiet", 1);
    e.counter->failAt = e.failAtConflict;
    e.solver->connect_learner(e.counter);
    e.poll = new StopPoll();
    e.poll->stopRequested = e.settings.stopRequested;
    e.poll->data = e.settings.stopData;
    e.poll->units = &e.counter->units;
    e.solver->connect_terminator(e.poll);
    e.maxVar = static_cast<int>(wcnf->numVariables);
    e.callCharge = 1 + (wcnf->numVariables + wcnf->numClauses) / kSizePerConflict;
    e.flipsPerWork = kFlipsPerWork * (1 + (wcnf->numVariables + wcnf->numClauses) / kWorkSize);
    e.minLsSlice = wcnf->numVariables > kMinLsSlice / 2 ? 2 * wcnf->numVariables : kMinLsSlice;
    if (e.lsSlice < e.minLsSlice) e.lsSlice = e.minLsSlice;
    if (e.maxVar > 0) e.solver->reserve(e.maxVar);
    e.model.assign(wcnf->numVariables, 0);
    std::unordered_map<int, uint32_t> unitTerms;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        const Clause& clause = wcnf->clauses[c];
        if (clause.weight == 0) {
            for (uint64_t i = 0; i < clause.numLiterals; ++i) e.solver->add(literalOf(clause.literals[i]));
            e.solver->add(0);
            continue;
        }
        if (clause.numLiterals == 0) {
            e.constant += clause.weight;
            continue;
        }
        int lit;
        uint64_t selected = kNoClause;
        if (clause.numLiterals == 1) {
            lit = literalOf(clause.literals[0]);
            auto found = unitTerms.find(lit);
            if (found != unitTerms.end()) {
                e.terms[found->second].weight += clause.weight;
                continue;
            }
            e.solver->freeze(lit);
            unitTerms.emplace(lit, static_cast<uint32_t>(e.terms.size()));
        } else {
            lit = newVar(e);
            selected = c;
            for (uint64_t i = 0; i < clause.numLiterals; ++i) e.solver->add(literalOf(clause.literals[i]));
            e.solver->add(-lit);
            e.solver->add(0);
        }
        e.terms.push_back({lit, clause.weight, 0, 0, false, false, selected});
    }
    e.numSoftTerms = e.terms.size();
    for (const Term& t : e.terms) e.softWeight.push_back(t.weight);
    for (Weight w : e.softWeight)
        while (e.weightBits < 128 && (w >> e.weightBits) != 0) ++e.weightBits;
    for (const Term& t : e.terms)
        if (t.weight > e.level) e.level = t.weight;
    e.maxTermWeight = e.level;
    e.lowerBound = e.constant;
    e.stage = wcnf->numHardClauses != 0 ? Stage::feasibility : Stage::search;
    e.loaded = true;
}

}  // namespace Lorvane
