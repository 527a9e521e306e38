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

// The loading's passes over the instance ask whether to stop every this
// many clauses (or keys): well under a millisecond of work each.
constexpr uint64_t kClausesPerPoll = 4096;

using Keys = std::vector<std::pair<uint64_t, uint64_t>>;  // (hash, clause)

// Sorts the keys in buckets of their hash's top bits, each bucket on its
// own between two polls: the order of one std::sort of them all, without a
// pass of seconds (10^7 keys) that no stop request can end. False when a
// stop was seen (the keys are then left unsorted).
bool sortKeys(Engine& e, Keys* keys) {
    int bits = 0;
    while (bits < 24 && (uint64_t{1} << bits) * kClausesPerPoll < keys->size()) ++bits;
    if (bits == 0) {
        std::sort(keys->begin(), keys->end());
        return !stopSeen(e);
    }
    auto bucketOf = [bits](uint64_t hash) { return hash >> (64 - bits); };
    std::vector<uint64_t> starts((uint64_t{1} << bits) + 1, 0);
    for (const auto& k : *keys) ++starts[bucketOf(k.first) + 1];
    for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    Keys sorted(keys->size());
    std::vector<uint64_t> next(starts.begin(), starts.end() - 1);
    for (size_t i = 0; i < keys->size(); ++i) {
        if (i % kClausesPerPoll == kClausesPerPoll - 1 && stopSeen(e)) return false;
        sorted[next[bucketOf((*keys)[i].first)]++] = (*keys)[i];
    }
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
        std::sort(sorted.begin() + static_cast<ptrdiff_t>(starts[b]), sorted.begin() + static_cast<ptrdiff_t>(starts[b + 1]));
        if (stopSeen(e)) return false;
    }
    keys->swap(sorted);
    return true;
}

// Which clauses repeat an earlier one of the same kind (hard, or soft of
// two or more literals) with the same literal set: pairs (clause, the
// first one with its set), by clause. Units are merged by their literal.
// False when a stop request came first.
bool repeatedClauses(Engine& e, const WCNF* wcnf, Keys* repeats) {
    Keys keys;
    std::vector<int> lits;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        if (c % kClausesPerPoll == kClausesPerPoll - 1 && stopSeen(e)) return false;
        const Clause& clause = wcnf->clauses[c];
        if (!literalSet(clause, &lits) || (clause.weight != 0 && lits.size() < 2)) continue;
        keys.push_back({hashOf(lits, clause.weight == 0), c});
    }
    if (!sortKeys(e, &keys)) return false;
    std::vector<int> other;
    uint64_t sincePoll = 0;
    for (size_t from = 0; from < keys.size();) {
        if (++sincePoll % kClausesPerPoll == 0 && stopSeen(e)) return false;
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
                    repeats->push_back({c, f});
                    found = true;
                    break;
                }
            }
            if (!found) firsts.push_back(c);
        }
        from = to;
    }
    std::sort(repeats->begin(), repeats->end());
    return true;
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
void load(Engine& e, const WCNF* given) {
    if (stopSeen(e)) return;  // the run ends: left unloaded
    // All the clauses of the first call's view: a later call may come from
    // the hard phase, whose view holds the hard clauses alone (the clauses
    // beyond it are still there). Loaded from that view, BrazilInstance1
    // had no objective at all.
    WCNF view = *given;
    if (e.viewClauses > view.numClauses) view.numClauses = e.viewClauses;
    const WCNF* wcnf = &view;
    e.wcnf = given;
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
    Keys repeats;
    if (!repeatedClauses(e, wcnf, &repeats)) return;  // the run ends: left unloaded
    size_t nextRepeat = 0;
    std::unordered_map<int, uint32_t> unitTerms;
    std::unordered_map<uint64_t, uint32_t> repeatedTerms;  // first clause of a repeated set -> its term
    for (const auto& r : repeats) repeatedTerms.emplace(r.second, UINT32_MAX);
    uint64_t dropped = 0;  // clauses CaDiCaL does not see
    std::vector<int> lits;
    for (uint64_t c = 0; c < wcnf->numClauses; ++c) {
        if (c % kClausesPerPoll == kClausesPerPoll - 1 && stopSeen(e)) return;  // the run ends: left unloaded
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
