// The SAT-based companion search (-c). See complete.h.
//
// Objective: every soft clause becomes a term "literal a is true" with the
// clause's weight: a unit soft clause by its own literal, any other by a
// selector s with the clause (C or -s). OLL then works on the reformulated
// objective LB + sum of w(t) * [t false]: a core (terms that cannot all be
// true) raises LB by its smallest weight w, takes w off each of its terms and
// is relaxed by a totalizer over its negated terms, whose outputs o_k (at
// least k of them false) enter the objective as terms "-o_k" of weight w.
// Outputs are introduced one at a time: -o_(k+1) only once -o_k has lost all
// of its weight. When every term of positive weight holds in a model, that
// model costs exactly LB, which proves it optimal.
//
// Weights and bounds are 128-bit: soft weights reach 2^63 - 1 and their sums
// exceed 2^64.

#include "sat/companion.h"
#include "sat/objective.h"

#include <cadical.hpp>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Weight = unsigned __int128;

// Asks, inside CaDiCaL's search, whether to end the call: on a stop
// request of the solver around it, or once the call's work reaches its
// budget. CaDiCaL polls it after a fixed number of its loop's steps, so the
// point where a budget ends a call is the same in every run.
struct StopPoll : CaDiCaL::Terminator {
    bool (*stopRequested)(void*) = nullptr;
    void* data = nullptr;
    const uint64_t* units = nullptr;   // the work counted so far
    uint64_t unitsLimit = UINT64_MAX;  // end the call at this much work
    bool terminate() override {
        return (units && *units >= unitsLimit) || (stopRequested && stopRequested(data));
    }
};

// A conflict's work grows with its learnt clause: on 300k-clause random
// instances (learnt clauses of about 400 literals) a conflict took about as
// long as 20 to 50 on structured ones (about 10 literals).
constexpr uint64_t kLiteralsPerUnit = 32;

// Counts the clauses CaDiCaL learns, one per conflict, and their work: the
// measure of the SAT side's budgets. CaDiCaL asks for this interface; it
// exports nothing.
struct ConflictCounter : CaDiCaL::Learner {
    uint64_t count = 0;
    uint64_t units = 0;   // work: 1 + length / kLiteralsPerUnit per conflict
    uint64_t failAt = 0;  // for tests: throw at this conflict, from inside CaDiCaL's search (0: never)
    bool learning(int size) override {
        units += 1 + static_cast<uint64_t>(size) / kLiteralsPerUnit;
        if (++count == failAt) throw std::bad_alloc();
        return false;
    }
    void learn(int) override {}
};

// One term of the objective: it holds when `lit` is true.
struct Term {
    int lit;
    Weight weight;       // what is left of it; 0: no longer assumed
    uint32_t totalizer;  // index + 1 of the totalizer whose output -lit is; 0 for a soft clause's term
    uint64_t bound;      // k of that output o_k
    bool hardened;       // lit was added as a unit clause
    bool followed;       // the totalizer's next output has been introduced
    uint64_t clause;     // the soft clause a selector stands for; kNoClause for a unit's literal or an output
};

constexpr uint64_t kNoClause = UINT64_MAX;

// A node of a totalizer: outs[k - 1] is implied by "at least k of the inputs
// below are true". Clauses exist for every pair (i, j) with i <= doneLeft,
// j <= doneRight and 1 <= i + j <= doneOut of the children's output counts.
struct TotNode {
    int32_t left, right;  // children, -1 for a leaf
    uint64_t size;        // inputs below
    std::vector<int> outs;
    uint64_t doneLeft, doneRight, doneOut;
};

struct Totalizer {
    std::vector<TotNode> nodes;
    int32_t root;
    Weight weight;  // of each of its output terms
};

struct PendingCore {
    std::vector<uint32_t> terms;
    Weight weight;
};

enum class Stage { feasibility, search, done };

// Everything the SAT side of one run holds; outside this file it is the
// opaque CompanionEngine.
struct Engine {
    bool on;
    bool failed;  // a call into CaDiCaL threw: it is never called again, not even to release it
    CompanionSettings settings;
    bool loaded;
    CaDiCaL::Solver* solver;
    ConflictCounter* counter;
    StopPoll* poll;
    uint64_t failAtCall;      // for tests: see complete_failAtSolveCall
    uint64_t failAtConflict;  // and complete_failAtConflict
    const WCNF* wcnf;
    uint64_t numClauses;  // the full view, as at loading
    uint64_t numVariables;
    int maxVar;
    Stage stage;
    std::vector<Term> terms;
    std::vector<Totalizer> totalizers;
    std::vector<PendingCore> pending;
    Weight constant;  // weights of empty soft clauses: falsified by every assignment
    Weight lowerBound;
    Weight level;     // terms of at least this weight are assumed
    Weight maxTermWeight;  // at least the largest weight of a term not hardened
    uint64_t numCores;
    uint64_t numHardened;
    // The stored result as last seen: its cost, and its true cost in 128 bits.
    uint32_t seenStatus;
    Weight seenCost;
    Weight upperBound;  // true cost of the stored assignment; valid while seenStatus is 0 or 1
    Weight phasesCost;
    bool phasesSet;
    bool phasesForced;  // until the next solver call ends
    std::vector<uint8_t> model;
    std::vector<int> assumed;  // term indices assumed in the last solve
    // Budget: flips of the next local search slice.
    uint64_t lsSlice;
    uint64_t minLsSlice;
    uint64_t flipsSeen;
    uint64_t conflictsUsed;
    uint64_t workUsed;  // conflicts and call charges of every slice: what the final budget counts
    uint64_t solveCalls;
    uint64_t callCharge;  // conflicts charged for each call besides its own
    // What the last progress line said.
    Weight printedBound;
    uint64_t printedCores;
    Weight printedLevel;
    // The stored cost as the previous call left it (after the store of a
    // model handed over): a lower one now is the local search's progress.
    Weight lastCost;
    Weight modelCost;
    // Model improvement: the soft clauses' terms (the first numSoftTerms)
    // that the stored assignment of cost improveCost falsifies, heaviest
    // first, and the next one to try.
    uint64_t numSoftTerms;
    Weight improveCost;
    bool improveBuilt;
    std::vector<Weight> softWeight;  // of each soft clause's term before any core
    std::vector<uint8_t> improveHolds;  // per soft clause's term: the stored assignment satisfies it
    std::vector<uint32_t> improveCandidates;
    size_t improveNext;
    std::vector<uint32_t> improveOpen;  // candidates whose calls reached their limit
    uint64_t improveLimit;              // conflicts per candidate, doubled for each retry of the open ones
    bool ollStalled;      // the last call at the current level reached its limit
    uint64_t levelStall;  // conflicts of the calls at this level since its last core or model
    // The model-improving phase: "the soft clauses' terms that fail weigh
    // less than linearBound" with every weight divided by 2^linearShift
    // (rounded down), over an encoding switched on by assuming linearAct.
    bool linearOn;   // it has taken over from the core-guided stage
    bool linearOff;  // no resolution fits the size budget, or the finest that fits is searched out
    bool linearBuilt;
    int linearShift;
    int linearAct;
    std::vector<ObjectiveOutput> linearOutputs;
    size_t linearForbidden;  // outputs from this one on are forbidden
    Weight linearBound;
    Weight linearSeenCost;   // the stored cost the bound last saw
    bool linearResume;       // the last call reached its limit: the next one goes on from CaDiCaL's own phases
    uint64_t linearModels;
    int weightBits;          // of the heaviest soft clause's term
    bool linearOnly;  // for tests: after the hard clauses, only the model-improving phase runs
    // "Every soft clause holds" under one assumption (each term's literal
    // or its negated switch), while no core has raised the bound: CaDiCaL
    // searches that much faster than under one assumption per soft clause.
    int zeroAct;
    bool zeroDone;
    uint64_t zeroWork;
    // The best assignment the model-improving phase holds: the stored one
    // or a cheaper one of its own, handed over at the end of its slice (a
    // model each round would cost the local search a restart for each).
    std::vector<uint8_t> work;
    Weight workCost;
    bool workValid;
    // Shares of the round: the SAT side's work (in units of flipsPerWork
    // flips) against the local search's flips, as a ratio in 1/kShareOne.
    uint64_t satShare;
    uint64_t flipsPerWork;  // kFlipsPerWork, scaled by the instance's size
};

constexpr uint64_t kFirstLsSlice = 100000;
constexpr uint64_t kMinLsSlice = 20000;  // and at least two flips per variable: a shorter slice tells nothing
constexpr uint64_t kFirstSatSlice = 2000;
constexpr uint64_t kMinSatSlice = 200;
// Flips per unit of the SAT side's work (conflicts weighed by their learnt
// clauses, and a charge per call). On 300k-clause instances a unit took the
// time of 13 to 160 flips (setcover, sched, domset, maxksat).
constexpr uint64_t kFlipsPerWork = 32;
// ... per this many variables and clauses: a conflict's propagation grows
// with the instance, a flip's does not (at 3M clauses, 32 flips per unit
// left the local search 0.65 of its result alone on maxksat-w4h-3m).
constexpr uint64_t kWorkSize = 500000;
// The SAT side's work per round against the flips, in 1/12ths: between a
// sixth and six times the flips, so that each side gets at least a seventh
// of every round's work.
constexpr uint64_t kShareOne = 12;
constexpr uint64_t kShareMin = 2;
constexpr uint64_t kShareMax = 72;
constexpr uint64_t kMaxSlice = UINT64_C(1) << 50;
constexpr uint64_t kAloneSlice = 100000;  // work per call without a local search: the driver checks for a stop between calls
constexpr uint64_t kMinimiseConflicts = 1000;  // per core
constexpr uint64_t kMinimiseCallConflicts = 100;
constexpr uint64_t kMinimiseMaxCore = 300;
constexpr uint64_t kSizePerConflict = 2000;  // instance size (variables + clauses) a call's overhead costs per conflict
constexpr uint64_t kAssumptionsPerConflict = 1000;
constexpr uint64_t kImproveConflicts = 1000;  // per falsified soft clause tried
constexpr uint64_t kImproveMaxConflicts = 64000;
// Conflicts a level's call may stay open before model improvement takes turns
// with it above the last level (measured: 5000 starves ItalyInstance1's
// level-6 call in some seeds; 20000 lets it end and still helps BrazilInstance1).
constexpr uint64_t kImproveAfterStall = 20000;
constexpr int kImproveRounds = 8;             // calls per falsified soft clause

std::string toText(Weight w) {
    if (w == 0) return "0";
    std::string s;
    while (w != 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(w % 10)));
        w /= 10;
    }
    return s;
}

int literalOf(const Literal& l) {
    int v = static_cast<int>(l.variable) + 1;
    return l.negated ? -v : v;
}

int newVar(Engine& e) {
    if (e.maxVar >= INT32_MAX - 2) throw std::bad_alloc();
    ++e.maxVar;
    e.solver->freeze(e.maxVar);
    return e.maxVar;
}

void addClause(Engine& e, std::initializer_list<int> lits) {
    for (int l : lits)
        if (l != 0) e.solver->add(l);
    e.solver->add(0);
}

// ---- totalizers ----

int32_t buildTree(Totalizer& t, const std::vector<int>& inputs, size_t from, size_t to) {
    int32_t index = static_cast<int32_t>(t.nodes.size());
    t.nodes.push_back({-1, -1, to - from, {}, 0, 0, 0});
    if (to - from == 1) {
        t.nodes[index].outs.push_back(inputs[from]);
        return index;
    }
    size_t mid = from + (to - from) / 2;
    int32_t left = buildTree(t, inputs, from, mid);
    int32_t right = buildTree(t, inputs, mid, to);
    t.nodes[index].left = left;
    t.nodes[index].right = right;
    return index;
}

// Gives node n the outputs for "at least k" up to k = bound (or its size).
void extendNode(Engine& e, Totalizer& t, int32_t n, uint64_t bound) {
    uint64_t b = bound < t.nodes[n].size ? bound : t.nodes[n].size;
    if (t.nodes[n].left < 0 || t.nodes[n].outs.size() >= b) return;
    int32_t left = t.nodes[n].left, right = t.nodes[n].right;
    extendNode(e, t, left, b);
    extendNode(e, t, right, b);
    while (t.nodes[n].outs.size() < b) t.nodes[n].outs.push_back(newVar(e));
    TotNode& node = t.nodes[n];
    const std::vector<int>& a = t.nodes[left].outs;
    const std::vector<int>& c = t.nodes[right].outs;
    for (uint64_t i = 0; i <= a.size(); ++i) {
        for (uint64_t j = 0; j <= c.size() && i + j <= b; ++j) {
            if (i + j == 0) continue;
            if (i <= node.doneLeft && j <= node.doneRight && i + j <= node.doneOut) continue;
            addClause(e, {i ? -a[i - 1] : 0, j ? -c[j - 1] : 0, node.outs[i + j - 1]});
        }
    }
    node.doneLeft = a.size();
    node.doneRight = c.size();
    node.doneOut = b;
}

// The output o_k of totalizer t, built on demand; 0 when k exceeds its inputs.
int totalizerOutput(Engine& e, Totalizer& t, uint64_t k) {
    if (k > t.nodes[t.root].size) return 0;
    extendNode(e, t, t.root, k);
    return t.nodes[t.root].outs[k - 1];
}

// ---- the instance and the stored result ----

void readModel(Engine& e) {
    for (uint64_t v = 0; v < e.numVariables; ++v) e.model[v] = e.solver->val(static_cast<int>(v) + 1) > 0;
}

bool satisfiedBy(const Clause& clause, const uint8_t* values) {
    for (uint64_t i = 0; i < clause.numLiterals; ++i)
        if ((values[clause.literals[i].variable] != 0) != (clause.literals[i].negated != 0)) return true;
    return false;
}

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

bool stored(uint32_t status) { return status == 0 || status == 1 || status == 4; }

// Terms whose weight exceeds (upper bound - lower bound) hold in every
// assignment cheaper than the stored one, so they become hard.
void harden(Engine& e) {
    if (!stored(e.seenStatus) || e.upperBound < e.lowerBound) return;
    Weight gap = e.upperBound - e.lowerBound;
    if (e.maxTermWeight <= gap) return;
    Weight largest = 0;
    for (Term& t : e.terms) {
        if (t.hardened) continue;
        if (t.weight <= gap) {
            if (t.weight > largest) largest = t.weight;
            continue;
        }
        addClause(e, {t.lit});
        t.hardened = true;
        ++e.numHardened;
    }
    e.maxTermWeight = largest;  // of the terms not hardened
}

void seeResult(Engine& e, const Result* result) {
    if (result->status == e.seenStatus && result->cost == e.seenCost) return;
    e.seenStatus = result->status;
    e.seenCost = result->cost;
    if (!stored(result->status)) return;
    e.upperBound = costOf(e, result->assignment);
    harden(e);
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

// ---- solving ----

// One CaDiCaL call within `limit` conflicts; returns 10, 20 or 0 (limit
// reached) and charges its conflicts to *used.
int solveWithin(Engine& e, const std::vector<int>& assumptions, uint64_t limit, uint64_t* used) {
    if (++e.solveCalls == e.failAtCall && e.failAtCall != 0) throw std::bad_alloc();
    for (int lit : assumptions) e.solver->assume(lit);
    if (limit == 0) limit = 1;
    // The conflict limit from the work per conflict so far, rounded up.
    uint64_t perConflict = e.counter->count == 0 ? 1 : (e.counter->units + e.counter->count - 1) / e.counter->count;
    uint64_t conflicts = limit / perConflict != 0 ? limit / perConflict : 1;
    int cap = conflicts > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(conflicts);
    e.solver->limit("conflicts", cap);
    uint64_t before = e.counter->units;
    // The conflict limit guesses from the conflicts so far; the work limit
    // holds when conflicts grow costlier (the first call of a 3M-clause
    // random instance ran 60 s on a budget of 2000 units, with learnt
    // clauses of thousands of literals).
    e.poll->unitsLimit = before + limit;
    int answer = e.solver->solve();
    e.poll->unitsLimit = UINT64_MAX;
    if (e.phasesForced) {
        // Forced phases would override CaDiCaL's own saved phases for good;
        // one call from them is enough to steer the saved ones.
        for (uint64_t v = 0; v < e.numVariables; ++v) e.solver->unphase(static_cast<int>(v) + 1);
        e.phasesForced = false;
    }
    uint64_t spent = e.counter->units - before;
    if (answer == 0 && spent < limit) spent = limit;
    // Every call also costs passes over the instance and the assumptions
    // (backtracking, the checks before a search): charged as conflicts.
    *used += spent + e.callCharge + assumptions.size() / kAssumptionsPerConflict;
    return answer;
}

void setPhases(Engine& e, const Result* result) {
    if (!stored(result->status) || (e.phasesSet && e.phasesCost == result->cost)) return;
    for (uint64_t v = 0; v < e.numVariables; ++v) {
        int lit = static_cast<int>(v) + 1;
        e.solver->phase(result->assignment[v] ? lit : -lit);
    }
    e.phasesSet = true;
    e.phasesForced = true;
    e.phasesCost = result->cost;
}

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

// The largest positive term weight below the level, or 0 when there is none.
Weight nextLevel(const Engine& e) {
    Weight next = 0;
    for (const Term& t : e.terms)
        if (t.weight != 0 && t.weight < e.level && t.weight > next) next = t.weight;
    return next;
}

// One progress line to the log, when there is one.
__attribute__((format(printf, 2, 3))) void say(const Engine& e, const char* format, ...) {
    if (!e.settings.log) return;
    char line[512];
    int at = std::snprintf(line, sizeof line, "complete: ");
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line + at, sizeof line - static_cast<size_t>(at), format, arguments);
    va_end(arguments);
    e.settings.log(e.settings.logData, line);
}

void sayProgress(Engine& e) {
    if (!e.settings.log ||
        (e.lowerBound == e.printedBound && e.numCores == e.printedCores && e.level == e.printedLevel))
        return;
    e.printedBound = e.lowerBound;
    e.printedCores = e.numCores;
    e.printedLevel = e.level;
    say(e, "lower bound %s, %llu cores, level %s, %llu totalizers, %llu terms hardened",
                 toText(e.lowerBound).c_str(), static_cast<unsigned long long>(e.numCores), toText(e.level).c_str(),
                 static_cast<unsigned long long>(e.totalizers.size()),
                 static_cast<unsigned long long>(e.numHardened));
}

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

// The check for cost 0 stops after this much work: an over-constrained
// random instance would keep it open for good.
constexpr uint64_t kZeroMaxWork = 1000000;
constexpr uint64_t kLinearMinClauses = 1000000;  // encoding budget: at least this, or the instance's size
constexpr int kLinearStep = 3;                   // bits of resolution gained per step
// Instances from this size on start the phase right after the hard clauses
// are satisfied: their cores are expensive and each level's call long.
constexpr uint64_t kLinearAtOnceClauses = 100000;

Weight scaledWeight(const Engine& e, uint32_t i, int shift) { return e.softWeight[i] >> shift; }

// The terms' weight that `values` fails at resolution 2^shift.
Weight scaledCost(const Engine& e, const uint8_t* values, int shift) {
    Weight cost = 0;
    for (uint32_t i = 0; i < e.numSoftTerms; ++i)
        if (!softTermHolds(e, i, values)) cost += scaledWeight(e, i, shift);
    return cost;
}

int sinkNewVar(void* data) { return newVar(*static_cast<Engine*>(data)); }
void sinkAddClause(void* data, int a, int b, int c) { addClause(*static_cast<Engine*>(data), {a, b, c}); }

// Forbids the outputs at or above `bound`.
void tightenLinear(Engine& e, Weight bound) {
    size_t first = objective_firstAtLeast(e.linearOutputs, bound);
    for (size_t i = first; i < e.linearForbidden; ++i) addClause(e, {-e.linearAct, -e.linearOutputs[i].lit});
    if (first < e.linearForbidden) e.linearForbidden = first;
    if (bound < e.linearBound) e.linearBound = bound;
    if (bound == 0) addClause(e, {-e.linearAct});  // nothing weighs less than 0
}

// Builds the encoding at the finest resolution from 2^shift that fits the
// budget, below 2^below, capped at the stored assignment's cost there;
// false when none fits. Its clauses are charged to *used.
bool buildLinear(Engine& e, const Result* result, int shift, int below, uint64_t* used) {
    uint64_t budget = e.numClauses > kLinearMinClauses ? e.numClauses : kLinearMinClauses;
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
        if (size > budget) continue;
        if (e.linearAct != 0) addClause(e, {-e.linearAct});  // the coarser bound no longer holds
        e.linearAct = newVar(e);
        e.linearOutputs.clear();
        if (bound != 0) {
            ObjectiveSink sink = {sinkNewVar, sinkAddClause, &e};
            objective_build(inputs, bound, &sink, &e.linearOutputs);
        }
        e.linearForbidden = e.linearOutputs.size();
        e.linearBound = bound + 1;
        tightenLinear(e, bound);
        e.linearShift = s;
        e.linearBuilt = true;
        e.linearSeenCost = e.workCost;
        e.linearResume = false;
        *used += size / kSizePerConflict;
        return true;
    }
    return false;
}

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
        say(e, "model improvement at weights / 2^%d, bound %s", e.linearShift, toText(e.linearBound).c_str());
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
    int answer = solveWithin(e, {e.linearAct}, limit, used);
    if (forced)
        for (uint32_t i = 0; i < e.numSoftTerms; ++i)
            if (e.terms[i].clause != kNoClause) e.solver->unphase(e.terms[i].lit);
    e.linearResume = answer == 0;
    if (answer == 10) {
        readModel(e);
        holdModel(e, e.model, costOf(e, e.model.data()));
        e.linearSeenCost = e.workCost;
        ++e.linearModels;
        tightenLinear(e, scaledCost(e, e.model.data(), e.linearShift));
        say(e, "model improvement: bound %s at weights / 2^%d, %llu models, %llu conflicts", toText(e.linearBound).c_str(),
            e.linearShift, static_cast<unsigned long long>(e.linearModels),
            static_cast<unsigned long long>(e.counter->count));
        return 10;
    }
    if (answer == 0) return 0;
    // No model below the bound at this resolution.
    if (e.linearShift == 0) {
        Weight bound = e.constant + e.linearBound;
        if (bound > e.lowerBound) e.lowerBound = bound;
        e.linearOff = true;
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
    say(e, "model improvement at weights / 2^%d, bound %s", e.linearShift, toText(e.linearBound).c_str());
    return 0;
}

bool proven(const Engine& e) {
    return stored(e.seenStatus) && e.lowerBound >= e.upperBound && e.upperBound == e.seenCost;
}

// At the end of a slice: the model the phase holds, when it beats the stored result.
uint32_t handOver(Engine& e, const Result* result, bool* progress) {
    if (!e.workValid || e.workCost >= result->cost) return companionGoOn;
    *progress = true;
    for (uint64_t v = 0; v < e.numVariables; ++v) e.wcnf->variables[v].value = e.work[v];
    e.modelCost = e.workCost;
    return companionModel;
}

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
        if (e.stage == Stage::done || used >= budget) return handOver(e, result, progress);
        // While the check for cost 0 is open, CaDiCaL keeps its own phases:
        // forced to each better stored assignment, its search of a CNF of
        // 8000 clauses took 32 s instead of 18.
        bool zeroOpen = !e.zeroDone && !e.linearOnly && e.lowerBound == e.constant && e.zeroWork < kZeroMaxWork;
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
                   e.upperBound > e.lowerBound && zeroUsed < zeroShare && e.zeroWork < kZeroMaxWork) {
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
                     ((e.pending.empty() && nextLevel(e) == 0) || e.levelStall >= kImproveAfterStall)))) {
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
                   ((e.pending.empty() && nextLevel(e) == 0) || e.levelStall >= kImproveAfterStall) &&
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

// The stored costs the lower bound proves optimal.
Weight proofAt(const Engine& e) { return e.lowerBound; }

uint64_t halve(uint64_t x, uint64_t floor) { return x / 2 < floor ? floor : x / 2; }

uint64_t grow(uint64_t x, uint64_t num, uint64_t den) {
    uint64_t y = x / den * num + x % den * num / den;
    return y > kMaxSlice || y < x ? kMaxSlice : y;
}

void switchOff(Engine& e, const char* why) {
    e.on = false;
    e.failed = true;
    say(e, "the SAT side failed (%s) and is off; the local search goes on", why);
    // What CaDiCaL holds after a failure is not trusted; released at the end if at all.
}

// The opaque handle is the engine itself.
Engine* engineOf(CompanionEngine* handle) { return reinterpret_cast<Engine*>(handle); }
const Engine* engineOf(const CompanionEngine* handle) { return reinterpret_cast<const Engine*>(handle); }

}  // namespace

CompanionEngine* complete_begin(const CompanionSettings* settings) {
    Engine* e = new (std::nothrow) Engine();
    if (!e) return nullptr;
    e->on = true;
    e->settings = *settings;
    e->lsSlice = kFirstLsSlice;
    e->satShare = kShareOne;
    e->seenStatus = UINT32_MAX;
    e->lastCost = kNoCost;
    return reinterpret_cast<CompanionEngine*>(e);
}

uint32_t complete_slice(void* engine, WCNF* wcnf, const Result* result, CompanionCall* call) {
    Engine& e = *engineOf(static_cast<CompanionEngine*>(engine));
    call->nextSlice = UINT64_MAX;
    call->idle = !e.on;
    if (!e.on) return companionGoOn;
    try {
        e.flipsSeen += call->flips;
        if (!e.loaded) load(e, wcnf);
        call->nextSlice = e.lsSlice;
        bool lsProgress = stored(result->status) && result->cost < e.lastCost;
        // The SAT side's work this round is a share of the flips the local
        // search just made, at flipsPerWork flips to a unit of work; the
        // share stays between a sixth and six times the flips, so each side
        // gets at least a seventh of every round whatever either achieves.
        uint64_t budget = kFirstSatSlice;  // before the local search has flipped
        if (call->flips != 0) {
            Weight share = static_cast<Weight>(call->flips / e.flipsPerWork) * e.satShare / kShareOne;
            uint64_t target = share > kMaxSlice ? kMaxSlice : static_cast<uint64_t>(share);
            uint64_t floor = 4 * e.callCharge > kMinSatSlice ? 4 * e.callCharge : kMinSatSlice;
            budget = target > floor ? target : floor;
        }
        // Once the local search is done, the SAT side goes on until its work
        // in all, charges included, reaches the flips made in all at the
        // rounds' rate: a unit of work takes about as long as flipsPerWork
        // flips, so the run takes about twice the local search's time.
        if (call->final) {
            uint64_t due = e.flipsSeen / e.flipsPerWork;
            budget = due > e.workUsed ? due - e.workUsed : 0;
        }
        if (call->alone) budget = kAloneSlice;
        uint64_t before = e.counter->count;
        bool satProgress = false;
        Weight boundBefore = e.lowerBound;
        Weight gapBefore = stored(e.seenStatus) && e.upperBound > e.lowerBound ? e.upperBound - e.lowerBound : 0;
        // Even without a budget it checks the proof: the stored cost or the
        // bound may have changed since the last call.
        uint64_t work = 0;
        uint32_t verdict = runSat(e, result, budget, &satProgress, &work);
        e.workUsed += work;
        call->idle = verdict == companionGoOn && e.stage == Stage::done;
        // A higher bound is progress when it closes a sixteenth of the gap
        // to the best cost (or when there is no best cost yet): on large
        // instances far from any proof, bounds alone earn no larger share.
        if (e.lowerBound > boundBefore && (gapBefore == 0 || e.lowerBound - boundBefore >= gapBefore / 16))
            satProgress = true;
        e.conflictsUsed += e.counter->count - before;
        e.lastCost = verdict == companionModel ? e.modelCost : result->cost;
        if (verdict == companionUnsat) say(e, "the hard clauses are unsatisfiable");
        sayProgress(e);
        if (verdict == companionOptimum) say(e, "optimum %s proven", toText(e.upperBound).c_str());
        call->proofAt = proofAt(e);
        if (verdict == companionModel) return companionModel;  // the next call sees the store
        // The side that made progress gets more, the other less. When
        // neither moved, the SAT side gets more (the local search may be
        // stuck where it is); when both moved, both grow, the local search
        // faster (it is what improves the answer while no proof is near),
        // so that long searches run in long slices.
        // While the check for cost 0 is open on a small instance without
        // hard clauses (a SAT problem, where CDCL is strong and its
        // conflicts cheap), the SAT side keeps at least half.
        uint64_t shareMin = e.wcnf->numHardClauses == 0 && e.numClauses < kLinearAtOnceClauses && !e.zeroDone &&
                                    e.lowerBound == e.constant && e.zeroWork < kZeroMaxWork
                                ? kShareOne
                                : kShareMin;
        if (lsProgress) {
            e.lsSlice = grow(e.lsSlice, 2, 1);
            if (!satProgress) e.satShare = e.satShare * 2 / 3 < shareMin ? shareMin : e.satShare * 2 / 3;
        } else {
            if (satProgress) e.lsSlice = halve(e.lsSlice, e.minLsSlice);
            uint64_t share = satProgress ? (e.satShare * 3 + 1) / 2 : (e.satShare * 5 + 3) / 4;  // rounded up
            e.satShare = share > kShareMax ? kShareMax : share;
        }
        call->nextSlice = e.lsSlice;
        call->proofAt = proofAt(e);
        return verdict;
    } catch (const std::exception& failure) {
        switchOff(e, failure.what());
    } catch (...) {
        switchOff(e, "unknown failure");
    }
    call->idle = true;
    return companionGoOn;
}

void complete_end(CompanionEngine* engine) {
    if (!engine) return;
    Engine& e = *engineOf(engine);
    if (e.loaded)
        say(e, "%llu solver calls, %llu conflicts, %llu cores, lower bound %s",
            static_cast<unsigned long long>(e.solveCalls), static_cast<unsigned long long>(e.conflictsUsed),
            static_cast<unsigned long long>(e.numCores), toText(e.lowerBound).c_str());
    // After a failure CaDiCaL may be left in the middle of a search: its API
    // checks abort on any call, and its destructor, tried on such a solver
    // under an address-space limit, freed an invalid pointer. So a failed
    // solver is never released: its memory goes with the process (or the
    // program that uses the library).
    if (e.failed) {
#if defined(__SANITIZE_ADDRESS__)
        // Left unreleased on purpose (see above): not a leak to report.
        for (const void* kept : {static_cast<const void*>(e.solver), static_cast<const void*>(e.counter),
                                 static_cast<const void*>(e.poll), static_cast<const void*>(&e)})
            if (kept) __lsan_ignore_object(kept);
#endif
        return;
    }
    try {
        if (e.solver) {
            e.solver->disconnect_learner();
            e.solver->disconnect_terminator();
        }
        delete e.solver;
    } catch (...) {
    }
    delete e.counter;
    delete e.poll;
    delete &e;
}

CompanionStatistics complete_statistics(const CompanionEngine* engine) {
    if (!engine) return {};
    const Engine& e = *engineOf(engine);
    return {e.solveCalls, e.conflictsUsed, e.numCores, e.lowerBound};
}

void complete_failAtSolveCall(CompanionEngine* engine, uint64_t n) { engineOf(engine)->failAtCall = n; }
void complete_failAtConflict(CompanionEngine* engine, uint64_t n) { engineOf(engine)->failAtConflict = n; }
