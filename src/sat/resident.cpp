// The SAT side kept across solves (see sat/resident.h): OLL with
// stratification by weight on its own CaDiCaL, fed clause by clause.
#include "sat/resident.h"

#include <cadical.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <unordered_map>
#include <vector>

#include "sat/engine.h"
#include "sat/solve.h"
#include "sat/totalizer.h"

namespace Lorvane {

namespace {

// A term of the reformulated objective: it holds when lit is true.
struct ResidentTerm {
    int lit;
    Weight weight;       // what is left of it; 0: no longer assumed
    uint32_t totalizer;  // index + 1 of the totalizer whose output -lit is; 0 for a soft clause's term
    uint64_t bound;      // k of that output o_k
    bool followed;       // the totalizer's next output has been introduced
};

// The reformulated objective LB + sum of w(t) * [t false], as the cores so
// far made it; what a solve whose cores needed its assumptions gives back.
struct Objective {
    std::vector<ResidentTerm> terms;
    std::vector<Totalizer> totalizers;
    // Cores whose weight the bound and the terms already took, not yet
    // encoded: the negated literals of their terms, and that weight.
    std::vector<std::pair<std::vector<int>, Weight>> pending;
    Weight lowerBound = 0;
    uint64_t cores = 0;
};

}  // namespace

struct ResidentSat {
    CaDiCaL::Solver* solver = nullptr;
    StopPoll stop;  // the solver's stop request, held once heard, and the attempt's deadline
    ConflictCounter conflicts;  // the budget's measure
    // False once memory ran out: a CaDiCaL that threw may be torn (see
    // sat/solve.h) and is never called or deleted again.
    bool usable = true;
    bool inconsistent = false;  // the hard clauses alone have no model: for good
    int maxVar = 0;
    std::vector<int> varOf;  // the instance's variable v at v: its CaDiCaL variable, 0 before it is used
    uint64_t clauses = 0;
    Weight constant = 0;     // weights of empty soft clauses: falsified by every assignment
    // The literal of a unit soft clause -> its term. Terms are only ever
    // appended, and an objective given back was saved with every soft term.
    std::unordered_map<int, uint32_t> unitTerm;
    Objective objective;
    void (*log)(void*, const char*) = nullptr;
    void* logData = nullptr;
};

namespace {

__attribute__((format(printf, 2, 3))) void say(const ResidentSat& r, const char* format, ...) {
    if (!r.log) return;
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    r.log(r.logData, line);
}

unsigned long long low64(Weight w) { return w > UINT64_MAX ? UINT64_MAX : static_cast<unsigned long long>(w); }

int nextVar(ResidentSat& r) {
    if (r.maxVar >= INT32_MAX - 2) throw std::bad_alloc();
    return ++r.maxVar;
}

// A variable of the encoding: terms are assumed solve after solve.
int freshVar(ResidentSat& r) {
    const int v = nextVar(r);
    r.solver->freeze(v);
    return v;
}

// The CaDiCaL literal of an instance literal; its variable is made at its
// first use, so that variables of the instance and of the encoding mix.
int mapLiteral(ResidentSat& r, uint32_t variable, bool negated) {
    if (variable >= r.varOf.size()) r.varOf.resize(static_cast<size_t>(variable) + 1, 0);
    int& v = r.varOf[variable];
    if (v == 0) v = nextVar(r);
    return negated ? -v : v;
}

int mapDimacs(ResidentSat& r, int32_t lit) {
    uint32_t v = static_cast<uint32_t>(lit < 0 ? -static_cast<int64_t>(lit) : lit) - 1;
    return mapLiteral(r, v, lit < 0);
}

void addSoftTerm(ResidentSat& r, int lit, Weight weight) {
    r.objective.terms.push_back({lit, weight, 0, 0, false});
}

// The term "-o_k" of totalizer `index` (+ 1), with its weight; none when
// k exceeds its inputs.
void introduceOutput(ResidentSat& r, uint32_t index, uint64_t k) {
    Totalizer& tot = r.objective.totalizers[index - 1];
    if (k > tot.nodes[tot.root].size) return;
    auto newVariable = [&r]() { return freshVar(r); };
    auto clause = [&r](int a, int b, int c) {
        for (int l : {a, b, c})
            if (l != 0) r.solver->add(l);
        r.solver->add(0);
    };
    extendTotalizerNode(tot, tot.root, k, newVariable, clause);
    const int out = tot.nodes[tot.root].outs[k - 1];
    r.objective.terms.push_back({-out, tot.weight, index, k, false});
}

// A core (terms that cannot all hold): the bound rises by its smallest
// weight and each term loses that much; an output's term that lost all of
// its weight makes way for the next output's. The totalizer that counts the
// core's terms failing beyond the first waits in pending until the level's
// cores are all found (weight-aware core extraction: cores of one level
// come out smaller and disjoint).
void takeCore(ResidentSat& r, const std::vector<uint32_t>& core) {
    Objective& o = r.objective;
    Weight w = o.terms[core[0]].weight;
    for (uint32_t i : core) w = std::min(w, o.terms[i].weight);
    o.lowerBound += w;
    ++o.cores;
    for (uint32_t i : core) o.terms[i].weight -= w;
    for (uint32_t i : core) {
        if (o.terms[i].weight != 0 || o.terms[i].totalizer == 0 || o.terms[i].followed) continue;
        o.terms[i].followed = true;
        introduceOutput(r, o.terms[i].totalizer, o.terms[i].bound + 1);
    }
    if (core.size() < 2) return;
    std::vector<int> inputs;
    for (uint32_t i : core) inputs.push_back(-o.terms[i].lit);
    o.pending.emplace_back(std::move(inputs), w);
}

void encodePending(ResidentSat& r) {
    Objective& o = r.objective;
    for (auto& [inputs, w] : o.pending) {
        Totalizer tot;
        tot.root = buildTree(tot, inputs, 0, inputs.size());
        tot.weight = w;
        o.totalizers.push_back(std::move(tot));
        // o_1 holds by the core itself: its cost is counted in the bound.
        introduceOutput(r, static_cast<uint32_t>(o.totalizers.size()), 2);
    }
    o.pending.clear();
}

// The next level below `below` (0: no term weighs less). Where the terms
// below it have few weights (fewer than a quarter of their number), one
// weight at a time: cores of equal weights come easier (70 solves of 300
// terms of weights 1 to 10: 29 conflicts to a proof, against 7492 with
// coarser levels). Where they have many, every term within half of the
// heaviest one joins at once: one weight at a time would take a call each
// (60 terms of weights 1 to 1000: 388 calls on one solve).
Weight nextLevel(const Objective& o, Weight below) {
    std::vector<Weight> weights;
    for (const ResidentTerm& t : o.terms)
        if (t.weight > 0 && t.weight < below) weights.push_back(t.weight);
    if (weights.empty()) return 0;
    std::sort(weights.begin(), weights.end());
    const Weight heaviest = weights.back();
    const size_t distinct = static_cast<size_t>(std::unique(weights.begin(), weights.end()) - weights.begin());
    const size_t terms = weights.size();
    if (distinct * 4 <= terms) return heaviest;
    return *std::lower_bound(weights.begin(), weights.begin() + static_cast<ptrdiff_t>(distinct), heaviest - heaviest / 2);
}

Weight lightest(const Objective& o) {
    Weight level = 0;
    for (const ResidentTerm& t : o.terms)
        if (t.weight > 0 && (level == 0 || t.weight < level)) level = t.weight;
    return level;
}

bool allTermsHold(ResidentSat& r) {
    for (const ResidentTerm& t : r.objective.terms)
        if (t.weight > 0 && r.solver->val(t.lit) < 0) return false;
    return true;
}

void readModelInto(ResidentSat& r, uint64_t numVariables, uint8_t* model) {
    for (uint64_t v = 0; v < numVariables; ++v) {
        const int cv = v < r.varOf.size() ? r.varOf[v] : 0;
        model[v] = cv != 0 && r.solver->val(cv) > 0 ? 1 : 0;
    }
}

// One call within what is left of the budget: 10, 20 or 0.
int callSolver(ResidentSat& r, const std::vector<int>& assumptions, uint64_t left, ResidentOutcome* out) {
    for (int l : assumptions) r.solver->assume(l);
    r.solver->limit("conflicts", left > INT32_MAX ? INT32_MAX : static_cast<int>(left));
    const uint64_t before = r.conflicts.count;
    const int result = r.solver->solve();
    out->conflicts += r.conflicts.count - before;
    ++out->calls;
    return result;
}

// The OLL loop of one solve within `budget` conflicts of the outcome's
// count: assumed are the solve's own assumptions and the terms of at least
// the level's weight. The first core that needs an assumption saves the
// objective as it was before it (*saved), for the end of the solve.
void search(ResidentSat& r, const std::vector<int>& user, uint64_t budget, uint64_t numVariables, uint8_t* model,
            ResidentOutcome* out, Objective* saved, bool* savedTaken) {
    // An objective that carries cores of earlier solves is searched with
    // every term at once, unless assumptions may make new cores of their
    // own: its weights are already spread out by the cores, and a solve that
    // only added clauses is mostly proven by a call or two (70 solves adding
    // clauses: 1.5 s against 2.0 s with levels; 60 solves under assumptions:
    // 0.28 s against 0.14 s with levels).
    const bool atOnce = r.objective.cores != 0 && user.empty();
    Weight level = atOnce ? lightest(r.objective) : nextLevel(r.objective, ~Weight{0});
    std::vector<int> assumptions;
    while (!r.stop.stopped && nowNs() < r.stop.deadline && out->conflicts < budget) {
        assumptions = user;
        for (const ResidentTerm& t : r.objective.terms)
            if (t.weight > 0 && t.weight >= level) assumptions.push_back(t.lit);
        const int result = callSolver(r, assumptions, budget - out->conflicts, out);
        if (result == 10) {
            readModelInto(r, numVariables, model);
            out->modelRead = true;
            if (!r.objective.pending.empty()) {
                encodePending(r);  // and the level's search goes on
                continue;
            }
            if (allTermsHold(r)) {
                // Every term of weight holds: the model costs the bound.
                out->answer = ResidentAnswer::optimum;
                return;
            }
            level = nextLevel(r.objective, level);
            if (level == 0) return;  // every term was assumed, so this cannot be
            continue;
        }
        if (result != 20) return;
        std::vector<uint32_t> core;
        bool conditional = false;
        for (int l : user) conditional = conditional || r.solver->failed(l);
        for (uint32_t i = 0; i < r.objective.terms.size(); ++i) {
            const ResidentTerm& t = r.objective.terms[i];
            if (t.weight > 0 && t.weight >= level && r.solver->failed(t.lit)) core.push_back(i);
        }
        if (core.empty()) {
            if (!conditional) r.inconsistent = true;
            out->answer = ResidentAnswer::unsatisfiable;
            return;
        }
        if (conditional && !*savedTaken) {
            *saved = r.objective;
            *savedTaken = true;
        }
        takeCore(r, core);
    }
}

// A model of the hard clauses and the assumptions alone, before any term is
// assumed: a solve stopped early has it as its result, as it would have the
// local search's first. The call's answer: 10, 20 (no model at all) or 0.
int feasible(ResidentSat& r, const std::vector<int>& user, const ResidentRun* run, uint64_t numVariables,
             uint8_t* model, ResidentOutcome* out) {
    const int result = callSolver(r, user, run->conflicts, out);
    if (result == 10) {
        readModelInto(r, numVariables, model);
        out->modelRead = true;
    }
    return result;
}

// A solve within the run's budget, on the objective as earlier solves left it.
void solveKept(ResidentSat& r, const std::vector<int>& user, const ResidentRun* run, uint64_t numVariables,
               uint8_t* model, ResidentOutcome* out) {
    Objective saved;
    bool savedTaken = false;
    const int first = run->modelFirst ? feasible(r, user, run, numVariables, model, out) : 10;
    if (first == 10) {
        search(r, user, run->conflicts, numVariables, model, out, &saved, &savedTaken);
    } else if (first == 20) {
        out->answer = ResidentAnswer::unsatisfiable;  // no term was assumed
        if (user.empty()) r.inconsistent = true;
    }
    out->lowerBound = r.constant + r.objective.lowerBound;
    out->cores = r.objective.cores;
    say(r, "kept SAT side: %s after %llu calls, %llu conflicts; bound %llu, %llu cores%s",
        out->answer == ResidentAnswer::optimum         ? "optimum"
        : out->answer == ResidentAnswer::unsatisfiable ? "no model"
                                                       : "open",
        static_cast<unsigned long long>(out->calls), static_cast<unsigned long long>(out->conflicts),
        low64(out->lowerBound), static_cast<unsigned long long>(out->cores),
        savedTaken ? ", cores under the assumptions given back" : "");
    if (savedTaken) r.objective = std::move(saved);
    encodePending(r);  // what the next solve starts from is whole
}

}  // namespace

ResidentSat* resident_new() {
    ResidentSat* r = new (std::nothrow) ResidentSat;
    if (!r) return nullptr;
    try {
        r->solver = new CaDiCaL::Solver();
        r->solver->set("quiet", 1);
        r->solver->connect_terminator(&r->stop);
        r->solver->connect_learner(&r->conflicts);
    } catch (const std::bad_alloc&) {
        delete r->solver;
        delete r;
        return nullptr;
    }
    return r;
}

void resident_free(ResidentSat* r) {
    if (!r) return;
    if (r->usable) delete r->solver;
    delete r;
}

uint64_t resident_clauses(const ResidentSat* r) { return r->clauses; }

uint64_t resident_cores(const ResidentSat* r) { return r->objective.cores; }

bool resident_usable(const ResidentSat* r) { return r->usable; }

bool resident_addClause(ResidentSat* r, const Literal* literals, uint64_t n, uint64_t weight) {
    if (!r->usable) return false;
    try {
        if (weight == 0) {
            for (uint64_t i = 0; i < n; ++i) r->solver->add(mapLiteral(*r, literals[i].variable, literals[i].negated));
            r->solver->add(0);
        } else if (n == 0) {
            r->constant += weight;
        } else if (n == 1) {
            const int lit = mapLiteral(*r, literals[0].variable, literals[0].negated);
            auto [it, inserted] = r->unitTerm.try_emplace(lit, static_cast<uint32_t>(r->objective.terms.size()));
            if (inserted) {
                r->solver->freeze(lit);
                addSoftTerm(*r, lit, weight);
            } else {
                // A raised weight keeps every core a core: the term only weighs more.
                r->objective.terms[it->second].weight += weight;
            }
        } else {
            const int selector = freshVar(*r);
            for (uint64_t i = 0; i < n; ++i) r->solver->add(mapLiteral(*r, literals[i].variable, literals[i].negated));
            r->solver->add(-selector);
            r->solver->add(0);
            addSoftTerm(*r, selector, weight);
        }
    } catch (const std::bad_alloc&) {
        r->usable = false;
        return false;
    }
    ++r->clauses;
    return true;
}

ResidentOutcome resident_solve(ResidentSat* r, const ResidentRun* run, uint64_t numVariables, uint8_t* model) {
    ResidentOutcome out = {ResidentAnswer::open, 0, 0, 0, 0, false, false};
    if (!r->usable) {
        out.answer = ResidentAnswer::failed;
        return out;
    }
    r->log = run->log;
    r->logData = run->logData;
    r->stop.stopRequested = run->stopRequested;
    r->stop.data = run->stopData;
    r->stop.stopped = false;
    r->stop.deadline = run->timeBudgetNs ? nowNs() + run->timeBudgetNs : UINT64_MAX;
    if (r->inconsistent) {
        out.answer = ResidentAnswer::unsatisfiable;
        return out;
    }
    try {
        std::vector<int> user;
        for (size_t i = 0; i < run->numAssumptions; ++i) user.push_back(mapDimacs(*r, run->assumptions[i]));
        solveKept(*r, user, run, numVariables, model, &out);
    } catch (const std::bad_alloc&) {
        r->usable = false;
        out.answer = ResidentAnswer::failed;
    }
    out.stopped = r->stop.stopped;
    return out;
}

}  // namespace Lorvane
