// IPAMIR (include/ipamir.h) over the C interface of lorvane.h, and nothing
// else of the solver.
//
// The C interface has no call that changes a soft clause's weight, so the
// soft literals and their weights live here. One lorvane solver is kept
// across solves and gets every hard clause as it is closed; before a solve,
// new soft literals and raised weights go into it as soft clauses (-lit) of
// the missing weight. Only a lowered weight needs what the solver holds to
// be taken back: then a fresh solver is built from the hard clauses and the
// soft literals kept here.
#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

#include "ipamir.h"
#include "lorvane.h"

namespace {

// The heaviest soft clause that lorvane takes: heavier weights are split.
constexpr uint64_t maxClauseWeight = (uint64_t{1} << 63) - 1;
constexpr int32_t badLiteral = INT32_MIN;

enum IpamirCode { codeUnknown = 0, codeSatisfiable = 10, codeUnsatisfiable = 20, codeOptimum = 30, codeError = 40 };

struct SoftWeight {
    uint64_t wanted = 0;    // the weight the user set last
    uint64_t inSolver = 0;  // the weight of the soft clauses (-lit) the lorvane solver holds
};

struct Ipamir {
    lorvane* solver = nullptr;
    std::vector<int32_t> hard;  // every closed hard clause, each ended by 0, for a rebuild
    std::vector<int32_t> open;  // the hard clause being built
    std::unordered_map<int32_t, SoftWeight> soft;
    std::vector<int32_t> softOrder;  // the soft literals in the order of their first declaration
    std::vector<int32_t> assumptions;
    bool wrongNext = false;    // the next solve answers codeError
    bool wrongForever = false; // a clause or soft literal was lost: every solve answers codeError
    lorvane_terminate_fn terminate = nullptr;
    void* terminateState = nullptr;
    // The largest variable of a hard clause or a soft literal (of any
    // weight) so far: a model gives every variable up to it, and to the
    // largest assumed one, a value.
    uint32_t largestMentioned = 0;

    // The last solve's result.
    bool hasModel = false;
    uint64_t cost = 0;
    std::vector<uint8_t> model;              // variable v at v - 1
    std::vector<int32_t> assumedOutside;     // assumed literals of variables beyond the model
    uint32_t largestValued = 0;              // variables 1 to this have a value in the model
};

// Room for `more` entries at the end of the store, so that appending them
// cannot throw: the lorvane solver gets a clause only when the copy kept for
// a rebuild is sure to follow (a failed add leaves neither holding it).
// The room grows by half of what is held at least, so that a load of n
// clauses copies the store O(log n) times, not once per clause.
void reserveForClause(std::vector<int32_t>& store, size_t more) {
    const size_t needed = store.size() + more;
    if (needed <= store.capacity()) return;
    try {
        store.reserve(std::max(needed, store.capacity() + store.capacity() / 2));
    } catch (const std::bad_alloc&) {
        store.reserve(needed);  // the generous room did not fit; the exact one may
    }
}

Ipamir* handle(void* solver) { return static_cast<Ipamir*>(solver); }

bool validLiteral(int32_t literal) { return literal != 0 && literal != badLiteral; }

uint32_t variableOf(int32_t literal) { return literal < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(literal)) : static_cast<uint32_t>(literal); }

// The soft clause (-literal) of the given weight, split into pieces that
// lorvane takes. False when lorvane refused one.
bool addSoftWeight(lorvane* solver, int32_t literal, uint64_t weight) {
    const int32_t clause = -literal;
    while (weight > 0) {
        const uint64_t piece = weight < maxClauseWeight ? weight : maxClauseWeight;
        if (lorvane_add_soft(solver, &clause, 1, piece) != 0) return false;
        weight -= piece;
    }
    return true;
}

// A fresh lorvane solver with every hard clause and every soft literal at its
// wanted weight; null when memory ran out or a clause was refused.
lorvane* rebuild(Ipamir* s) {
    lorvane* solver = lorvane_new();
    if (solver == nullptr) return nullptr;
    size_t begin = 0;
    for (size_t i = 0; i < s->hard.size(); ++i) {
        if (s->hard[i] != 0) continue;
        if (lorvane_add_hard(solver, s->hard.data() + begin, i - begin) != 0) {
            lorvane_free(solver);
            return nullptr;
        }
        begin = i + 1;
    }
    for (int32_t literal : s->softOrder) {
        if (!addSoftWeight(solver, literal, s->soft[literal].wanted)) {
            lorvane_free(solver);
            return nullptr;
        }
    }
    for (int32_t literal : s->softOrder) s->soft[literal].inSolver = s->soft[literal].wanted;
    return solver;
}

// Brings the lorvane solver's soft clauses to the wanted weights. False when
// that failed (the solver is then unusable for this instance).
bool syncSoftWeights(Ipamir* s) {
    bool lowered = false;
    for (int32_t literal : s->softOrder) {
        const SoftWeight& w = s->soft[literal];
        if (w.wanted < w.inSolver) lowered = true;
    }
    if (lowered) {
        lorvane* fresh = rebuild(s);
        if (fresh == nullptr) return false;
        lorvane_free(s->solver);
        s->solver = fresh;
        return true;
    }
    for (int32_t literal : s->softOrder) {
        SoftWeight& w = s->soft[literal];
        if (w.wanted == w.inSolver) continue;
        if (!addSoftWeight(s->solver, literal, w.wanted - w.inSolver)) return false;
        w.inSolver = w.wanted;
    }
    return true;
}

void forgetResult(Ipamir* s) {
    s->hasModel = false;
    s->cost = 0;
    s->model.clear();
    s->assumedOutside.clear();
    s->largestValued = 0;
}

int solve(Ipamir* s) {
    forgetResult(s);
    std::vector<int32_t> assumptions;
    assumptions.swap(s->assumptions);  // the next solve only, whatever this one answers
    if (s->wrongForever) return codeError;
    if (s->wrongNext || !s->open.empty()) {
        s->wrongNext = false;
        return codeError;
    }
    if (!syncSoftWeights(s)) {
        s->wrongForever = true;
        return codeError;
    }
    lorvane* solver = s->solver;
    // Without a terminate request the answer must be proven: the companion
    // on, no limits. A fixed seed makes the same calls give the same answers.
    if (lorvane_set_complete(solver, 1) != 0 || lorvane_set_max_tries(solver, UINT64_MAX) != 0 ||
        lorvane_set_max_flips(solver, 0) != 0 || lorvane_set_time_limit(solver, 0) != 0 ||
        lorvane_set_threads(solver, 1) != 0 || lorvane_set_seed(solver, 1) != 0)
        return codeError;
    lorvane_set_terminate(solver, s->terminate, s->terminateState);

    // A variable that no clause mentions can take any value, so its
    // assumption only has to agree with the others on it.
    const uint64_t variables = lorvane_num_variables(solver);
    std::unordered_map<uint32_t, int32_t> outside;
    for (int32_t literal : assumptions) {
        if (variableOf(literal) <= variables) continue;
        auto [it, inserted] = outside.emplace(variableOf(literal), literal);
        if (!inserted && it->second != literal) return codeUnsatisfiable;
    }
    // Asked to stop before anything was tried.
    if (s->terminate != nullptr && s->terminate(s->terminateState) != 0) return codeUnknown;
    for (int32_t literal : assumptions) {
        if (variableOf(literal) > variables) continue;
        if (lorvane_assume(solver, literal) != 0) {
            // The assumptions it took so far are cleared by a solve that
            // ends at once.
            lorvane_interrupt(solver);
            lorvane_solve(solver);
            return codeError;
        }
    }

    const lorvane_status status = lorvane_solve(solver);
    int code = codeError;
    switch (status) {
        case LORVANE_UNKNOWN: code = codeUnknown; break;
        case LORVANE_SATISFIABLE: code = codeSatisfiable; break;
        case LORVANE_UNSATISFIABLE: code = codeUnsatisfiable; break;
        case LORVANE_OPTIMUM: code = codeOptimum; break;
        case LORVANE_ERROR: code = codeError; break;
    }
    if (code != codeSatisfiable && code != codeOptimum) return code;
    uint64_t high = 0, low = 0;
    const uint8_t* values = lorvane_assignment(solver);
    if (lorvane_cost(solver, &high, &low) != 0 || (values == nullptr && variables > 0)) return codeError;
    s->cost = high != 0 ? UINT64_MAX : low;
    s->model.assign(values, values + variables);
    for (const auto& [variable, literal] : outside) s->assumedOutside.push_back(literal);
    s->largestValued = s->largestMentioned;
    for (int32_t literal : assumptions) s->largestValued = std::max(s->largestValued, variableOf(literal));
    s->hasModel = true;
    return code;
}

}  // namespace

extern "C" {

const char* ipamir_signature(void) {
    // A literal, so that it lives as long as the library: lorvane_version()
    // gives the same digits.
    return "lorvane " LORVANE_VERSION;
}

void* ipamir_init(void) {
    Ipamir* s = new (std::nothrow) Ipamir;
    if (s == nullptr) return nullptr;
    s->solver = lorvane_new();
    if (s->solver == nullptr) {
        delete s;
        return nullptr;
    }
    return s;
}

void ipamir_release(void* solver) {
    Ipamir* s = handle(solver);
    if (s == nullptr) return;
    lorvane_free(s->solver);
    delete s;
}

void ipamir_add_hard(void* solver, int32_t lit_or_zero) {
    Ipamir* s = handle(solver);
    if (s == nullptr || s->wrongForever) return;
    if (lit_or_zero == badLiteral) {
        s->wrongForever = true;
        return;
    }
    try {
        if (lit_or_zero != 0) {
            s->open.push_back(lit_or_zero);
            s->largestMentioned = std::max(s->largestMentioned, variableOf(lit_or_zero));
            return;
        }
        reserveForClause(s->hard, s->open.size() + 1);
        if (lorvane_add_hard(s->solver, s->open.data(), s->open.size()) != 0) {
            s->wrongForever = true;
            return;
        }
        s->hard.insert(s->hard.end(), s->open.begin(), s->open.end());
        s->hard.push_back(0);
        s->open.clear();
    } catch (...) {
        s->wrongForever = true;
    }
}

void ipamir_add_soft_lit(void* solver, int32_t lit, uint64_t weight) {
    Ipamir* s = handle(solver);
    if (s == nullptr || s->wrongForever) return;
    if (!validLiteral(lit)) {
        s->wrongForever = true;
        return;
    }
    try {
        auto [it, inserted] = s->soft.try_emplace(lit);
        if (inserted) {
            try {
                s->softOrder.push_back(lit);
            } catch (...) {
                s->soft.erase(it);
                throw;
            }
        }
        it->second.wanted = weight;
        s->largestMentioned = std::max(s->largestMentioned, variableOf(lit));
    } catch (...) {
        s->wrongForever = true;
    }
}

void ipamir_assume(void* solver, int32_t lit) {
    Ipamir* s = handle(solver);
    if (s == nullptr) return;
    if (!validLiteral(lit)) {
        s->wrongNext = true;
        return;
    }
    try {
        s->assumptions.push_back(lit);
    } catch (...) {
        s->wrongNext = true;
    }
}

int ipamir_solve(void* solver) {
    Ipamir* s = handle(solver);
    if (s == nullptr) return codeError;
    try {
        return solve(s);
    } catch (...) {
        forgetResult(s);
        return codeError;
    }
}

uint64_t ipamir_val_obj(void* solver) {
    const Ipamir* s = handle(solver);
    return s != nullptr && s->hasModel ? s->cost : 0;
}

int32_t ipamir_val_lit(void* solver, int32_t lit) {
    const Ipamir* s = handle(solver);
    if (s == nullptr || !s->hasModel || !validLiteral(lit)) return 0;
    const uint32_t variable = variableOf(lit);
    if (variable <= s->model.size()) return s->model[variable - 1] != 0 ? (lit > 0 ? lit : -lit) : (lit > 0 ? -lit : lit);
    for (int32_t assumed : s->assumedOutside)
        if (variableOf(assumed) == variable) return assumed == lit ? lit : -lit;
    // A variable below the largest mentioned that the model's clauses leave
    // free (none of them or only a soft literal of weight 0 names it): false.
    if (variable <= s->largestValued) return lit > 0 ? -lit : lit;
    return 0;
}

void ipamir_set_terminate(void* solver, void* state, int (*terminate)(void* state)) {
    Ipamir* s = handle(solver);
    if (s == nullptr) return;
    s->terminate = terminate;
    s->terminateState = state;
}

}  // extern "C"
