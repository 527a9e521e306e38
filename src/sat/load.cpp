// Loading the instance into CaDiCaL and the objective's terms (see sat/load.h).
#include "sat/load.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <utility>

#include "sat/progress.h"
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

// The clause's literal set, by variable then sign; false for a tautology.
bool literalSet(const Clause& clause, std::vector<int>* lits) {
    lits->clear();
    for (uint64_t i = 0; i < clause.numLiterals; ++i) lits->push_back(literalOf(clause.literals[i]));
    std::sort(lits->begin(), lits->end(), [](int a, int b) {
        int x = a < 0 ? -a : a, y = b < 0 ? -b : b;
        return x != y ? x < y : a < b;
    });
    lits->erase(std::unique(lits->begin(), lits->end()), lits->end());
    for (size_t i = 1; i < lits->size(); ++i)
        if ((*lits)[i] == -(*lits)[i - 1]) return false;
    return true;
}

uint64_t hashOf(const std::vector<int>& lits, bool hard) {
    uint64_t h = hard ? 0x9e3779b97f4a7c15ull : 0x2545f4914f6cdd1dull;
    for (int l : lits) {
        h ^= static_cast<uint32_t>(l);
        h *= 0x100000001b3ull;
        h ^= h >> 29;
    }
    return h;
}

// Which clauses repeat an earlier one of the same kind (hard, or soft of
// two or more literals) with the same literal set: pairs (clause, the
// first one with its set), by clause. Units are merged by their literal.
std::vector<std::pair<uint64_t, uint64_t>> repeatedClauses(const WCNF* wcnf) {
    std::vector<std::pair<uint64_t, uint64_t>> keys;  // (hash, clause)
    std::vector<int> lits;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        const Clause& clause = wcnf->clauses[c];
        if (!literalSet(clause, &lits) || (clause.weight != 0 && lits.size() < 2)) continue;
        keys.push_back({hashOf(lits, clause.weight == 0), c});
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<uint64_t, uint64_t>> repeats;
    std::vector<int> other;
    for (size_t from = 0; from < keys.size();) {
        size_t to = from + 1;
        while (to < keys.size() && keys[to].first == keys[from].first) ++to;
        // Equal hashes: each clause against the first of the group with its set.
        std::vector<uint64_t> firsts;
        for (size_t k = from; k < to; ++k) {
            uint64_t c = keys[k].second;
            literalSet(wcnf->clauses[c], &lits);
            bool hard = wcnf->clauses[c].weight == 0;
            bool found = false;
            for (uint64_t f : firsts) {
                literalSet(wcnf->clauses[f], &other);
                if (other == lits && (wcnf->clauses[f].weight == 0) == hard) {
                    repeats.push_back({c, f});
                    found = true;
                    break;
                }
            }
            if (!found) firsts.push_back(c);
        }
        from = to;
    }
    std::sort(repeats.begin(), repeats.end());
    return repeats;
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

// The objective as the SAT side sees it: soft clauses with one literal set
// are one term of their summed weight (a unit soft clause and a soft clause
// whose literals are all one share that literal), tautologies and repeated
// hard clauses are left out. The local search keeps the instance as read.
void load(Engine& e, const WCNF* wcnf) {
    e.wcnf = wcnf;
    e.numClauses = wcnf->numClauses;
    e.numVariables = wcnf->numVariables;
    if (wcnf->numVariables + wcnf->numClauses >= static_cast<uint64_t>(INT32_MAX) / 2) throw std::bad_alloc();
    e.counter = new ConflictCounter();
    e.solver = new CaDiCaL::Solver();
    if (e.settings.satConfiguration) e.solver->configure(e.settings.satConfiguration);
    if (e.settings.satSeed) e.solver->set("seed", e.settings.satSeed);
    e.solver->set("quiet", 1);
    e.counter->failAt = e.failAtConflict;
    e.solver->connect_learner(e.counter);
    e.poll = new StopPoll();
    e.poll->stopRequested = e.settings.stopRequested;
    e.poll->data = e.settings.stopData;
    e.poll->units = &e.counter->units;
    e.solver->connect_terminator(e.poll);
    e.maxVar = static_cast<int>(wcnf->numVariables);
    e.flipsPerWork = kFlipsPerWork * (1 + (wcnf->numVariables + wcnf->numClauses) / kWorkSize);
    e.minLsSlice = wcnf->numVariables > kMinLsSlice / 2 ? 2 * wcnf->numVariables : kMinLsSlice;
    if (e.lsSlice < e.minLsSlice) e.lsSlice = e.minLsSlice;
    if (e.maxVar > 0) reserveVariables(e, e.maxVar);
    e.model.assign(wcnf->numVariables, 0);
    std::vector<std::pair<uint64_t, uint64_t>> repeats = repeatedClauses(wcnf);
    size_t nextRepeat = 0;
    std::unordered_map<int, uint32_t> unitTerms;
    std::unordered_map<uint64_t, uint32_t> repeatedTerms;  // first clause of a repeated set -> its term
    for (const auto& r : repeats) repeatedTerms.emplace(r.second, UINT32_MAX);
    uint64_t dropped = 0;  // clauses CaDiCaL does not see
    std::vector<int> lits;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        if ((c & 4095) == 4095 && stopSeen(e)) return;  // the run ends: left unloaded (H-28)
        const Clause& clause = wcnf->clauses[c];
        bool repeat = nextRepeat < repeats.size() && repeats[nextRepeat].first == c;
        uint64_t first = repeat ? repeats[nextRepeat++].second : c;
        if (!literalSet(clause, &lits)) {
            ++dropped;  // a tautology holds under every assignment
            continue;
        }
        if (clause.weight == 0) {
            if (repeat) {
                ++dropped;
                continue;
            }
            for (int l : lits) e.solver->add(l);
            e.solver->add(0);
            continue;
        }
        if (lits.empty()) {
            e.constant += clause.weight;
            continue;
        }
        int lit;
        uint64_t selected = kNoClause;
        if (lits.size() == 1) {
            lit = lits[0];
            auto found = unitTerms.find(lit);
            if (found != unitTerms.end()) {
                e.terms[found->second].weight += clause.weight;
                ++dropped;
                continue;
            }
            e.solver->freeze(lit);
            unitTerms.emplace(lit, static_cast<uint32_t>(e.terms.size()));
        } else {
            if (repeat) {
                e.terms[repeatedTerms[first]].weight += clause.weight;
                ++dropped;
                continue;
            }
            lit = newVar(e);
            selected = c;
            for (int l : lits) e.solver->add(l);
            e.solver->add(-lit);
            e.solver->add(0);
            auto found = repeatedTerms.find(c);
            if (found != repeatedTerms.end()) found->second = static_cast<uint32_t>(e.terms.size());
        }
        e.terms.push_back({lit, clause.weight, 0, 0, false, false, selected});
    }
    // A call's overhead grows with what CaDiCaL holds, not with the repeats.
    e.callCharge = 1 + (wcnf->numVariables + wcnf->numClauses - dropped) / kSizePerConflict;
    if (dropped != 0)
        say(e, "objective: %llu terms; %llu clauses merged or left out (repeats, tautologies)",
            static_cast<unsigned long long>(e.terms.size()), static_cast<unsigned long long>(dropped));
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
