// The C interface of include/lorvane.h over the solver record.

#include <cstring>
#include <new>

#include "lorvane.h"
#include "model/text.h"
#include "solver/solver.h"

using namespace Lorvane;

// Carries out the C interface over one LorvaneSolver held inside the handle, and guards it with
// the solver's busy flag. A call that changes the solver first takes a Claim; if the flag is
// already set, it gives up at once without touching the record. lorvane_solve keeps its Claim for
// the whole solve, so changes tried meanwhile, from a callback or another thread, are refused,
// while lorvane_interrupt goes around the flag. Outcomes are kept as error kind, errno and message
// through refuse and accept, and the error functions look at the flag before they read them.
// Results are read from the record once a solve has returned.
struct lorvane {
    LorvaneSolver solver;
};

namespace {

constexpr const char* kBusyMessage = "the solver is busy: a call that changes it was refused while it solves";

// Holds the solver's busy flag for one call that changes the solver; held
// is false for a null solver or one already busy (a solve runs, or another
// thread's call), and the call then must not touch it.
struct Claim {
    lorvane* s;
    bool held;
    // The exchange sets the flag and returns its old value in one atomic step, so of two threads
    // that race for a free solver just one sees false and holds it. A null solver short-circuits
    // before the flag is reached. Nothing waits here, so a callback that calls back into the
    // interface during a solve is refused and does not deadlock.
    explicit Claim(lorvane* solver)
        : s(solver), held(solver && !solver->solver.busy.exchange(true, std::memory_order_acquire)) {}
    ~Claim() {
        // A claim that was not held must leave the flag alone, or a refused call would open the
        // solver while its holder still works. The release store pairs with the acquire in the
        // constructor, so the next holder sees what this one wrote.
        if (held) s->solver.busy.store(false, std::memory_order_release);
    }
    // A copy would clear the flag a second time, perhaps when another call already holds it.
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
};

// Writes the three error fields together, so that an errno from an earlier failed read does not
// outlive the error it belonged to. It needs a held claim, as it writes to the solver.
int refuse(lorvane* s, SolverError error, const char* message) {
    s->solver.error = error;
    s->solver.errorErrno = 0;
    s->solver.message = message;
    return 1;
}

int accept(lorvane* s) {
    s->solver.error = SolverError::none;
    s->solver.errorErrno = 0;
    s->solver.message.clear();
    return 0;
}

// Null pointers are allowed for a half the caller does not want. A cost of 3 x 2^64 + 7 gives high
// 3 and low 7.
void splitCost(Cost cost, uint64_t* high, uint64_t* low) {
    if (high) *high = static_cast<uint64_t>(cost >> 64);
    if (low) *low = static_cast<uint64_t>(cost);
}

bool isBusy(const lorvane* s) { return s->solver.busy.load(std::memory_order_acquire); }

}  // namespace

extern "C" {

const char* lorvane_version(void) { return LORVANE_VERSION; }

lorvane* lorvane_new(void) {
    lorvane* s = new (std::nothrow) lorvane();
    // Solvers made through this interface run with keepSat on; no setter here changes it.
    if (s) s->solver.settings.keepSat = true;
    return s;
}

void lorvane_free(lorvane* s) {
    // Takes the flag without a Claim, because a Claim's destructor would write to the record after
    // delete. On a busy solver nothing is freed, so the handle stays valid and the caller has to
    // free it again once the solve has returned.
    if (!s || s->solver.busy.exchange(true, std::memory_order_acquire)) return;
    solver_release(&s->solver);
    delete s;
}

const char* lorvane_error(const lorvane* s) {
    if (!s) return "no solver";
    // A refused call stores no message, since the record belongs to the holder of the flag. The
    // refusal is therefore read from the flag itself, and can be seen just as long as the solver
    // stays busy.
    return isBusy(s) ? kBusyMessage : s->solver.message.c_str();
}

lorvane_error_kind lorvane_error_kind_of(const lorvane* s) {
    if (!s || isBusy(s)) return LORVANE_ERROR_USAGE;
    return solver_errorKind(s->solver.error);
}

int lorvane_error_errno(const lorvane* s) {
    // The stored errno has meaning for an io error alone; other kinds give 0.
    if (!s || isBusy(s) || s->solver.error != SolverError::io) return 0;
    return s->solver.errorErrno;
}

int lorvane_add_hard(lorvane* s, const int32_t* literals, size_t n) {
    Claim claim(s);
    if (!claim.held) return 1;
    return solver_addClause(&s->solver, literals, n, 0) ? 0 : 1;
}

int lorvane_add_soft(lorvane* s, const int32_t* literals, size_t n, uint64_t weight) {
    Claim claim(s);
    if (!claim.held) return 1;
    // A zero weight would turn the clause into a hard one, since that is how lorvane_add_hard
    // marks it for solver_addClause.
    if (weight == 0 || weight > static_cast<uint64_t>(INT64_MAX))
        return refuse(s, SolverError::input, "a soft weight is 1 to 2^63 - 1");
    return solver_addClause(&s->solver, literals, n, weight) ? 0 : 1;
}

int lorvane_read(lorvane* s, const char* path, int old_format) {
    Claim claim(s);
    if (!claim.held) return 1;
    return solver_read(&s->solver, path, old_format != 0) ? 0 : 1;
}

uint64_t lorvane_num_variables(const lorvane* s) { return s ? solver_numVariables(&s->solver) : 0; }

int lorvane_assume(lorvane* s, int32_t literal) {
    Claim claim(s);
    if (!claim.held) return 1;
    // Literals are signed variable numbers, so 0 names none, and INT32_MIN has no positive
    // counterpart in 32 bits.
    if (literal == 0 || literal == INT32_MIN) return refuse(s, SolverError::input, "an assumption is a nonzero literal");
    try {
        s->solver.assumptions.push_back(literal);
    } catch (const std::bad_alloc&) {
        // Caught here because C callers cannot handle an exception; the assumptions gathered
        // before are kept.
        return refuse(s, SolverError::outOfMemory, "out of memory");
    }
    return accept(s);
}

int lorvane_set_seed(lorvane* s, uint32_t seed) {
    Claim claim(s);
    if (!claim.held) return 1;
    s->solver.settings.seed = seed;
    s->solver.settings.seedGiven = true;
    return accept(s);
}

int lorvane_set_time_limit(lorvane* s, double seconds) {
    Claim claim(s);
    if (!claim.held) return 1;
    // NaN fails the first comparison and infinity exceeds the second bound, so both are refused; 0
    // passes and means no limit.
    if (!(seconds >= 0) || seconds > 1e300)
        return refuse(s, SolverError::input, "a time limit is 0 (none) or a positive number of seconds");
    s->solver.settings.timeLimit = seconds;
    return accept(s);
}

int lorvane_set_max_tries(lorvane* s, uint64_t tries) {
    Claim claim(s);
    if (!claim.held) return 1;
    if (tries == 0) return refuse(s, SolverError::input, "maxTries is at least 1");
    s->solver.settings.maxTries = tries;
    return accept(s);
}

int lorvane_set_max_flips(lorvane* s, uint64_t flips) {
    Claim claim(s);
    if (!claim.held) return 1;
    // 0 goes back to the factor, as when it was never set.
    s->solver.settings.maxFlips = flips;
    s->solver.settings.maxFlipsGiven = flips != 0;
    return accept(s);
}

int lorvane_set_max_flips_factor(lorvane* s, double factor) {
    Claim claim(s);
    if (!claim.held) return 1;
    // Unlike the time limit, 0 is refused here, and NaN with it, since neither is greater than 0.
    if (!(factor > 0) || factor > 1e300) return refuse(s, SolverError::input, "maxFlipsFactor is a positive number");
    s->solver.settings.maxFlipsFactor = factor;
    return accept(s);
}

int lorvane_set_complete(lorvane* s, int on) {
    Claim claim(s);
    if (!claim.held) return 1;
    s->solver.settings.complete = on != 0;
    return accept(s);
}

int lorvane_set_local_search(lorvane* s, int on) {
    Claim claim(s);
    if (!claim.held) return 1;
    // The setting is stored inverted: on = 0 sets localSearchOff.
    s->solver.settings.localSearchOff = on == 0;
    return accept(s);
}

int lorvane_set_threads(lorvane* s, unsigned threads) {
    Claim claim(s);
    if (!claim.held) return 1;
    s->solver.settings.threads = threads;
    return accept(s);
}

void lorvane_set_improve(lorvane* s, lorvane_improve_fn callback, void* data) {
    Claim claim(s);
    // With no return value the refusal is silent and the former callback stays. Function and data
    // change under one claim, so a solve cannot meet a new function with old data.
    if (!claim.held) return;
    s->solver.improve = callback;
    s->solver.improveData = data;
}

void lorvane_set_terminate(lorvane* s, lorvane_terminate_fn callback, void* data) {
    Claim claim(s);
    if (!claim.held) return;
    s->solver.terminate = callback;
    s->solver.terminateData = data;
}

void lorvane_set_log(lorvane* s, lorvane_log_fn callback, void* data) {
    Claim claim(s);
    if (!claim.held) return;
    s->solver.log = callback;
    s->solver.logData = data;
}

void lorvane_interrupt(lorvane* s) {
    // Takes no Claim, because it is meant for a solver that is busy and would be refused just
    // then. The flag is atomic, so the call may come from another thread.
    if (s) s->solver.interrupted.store(true, std::memory_order_relaxed);
}

lorvane_status lorvane_solve(lorvane* s) {
    Claim claim(s);
    if (!claim.held) return LORVANE_ERROR;
    return solver_solve(&s->solver);
}

int lorvane_cost(const lorvane* s, uint64_t* high, uint64_t* low) {
    if (!s || !hasAssignment(&s->solver.result)) return 1;
    splitCost(s->solver.result.cost, high, low);
    return 0;
}

const char* lorvane_cost_text(lorvane* s) {
    if (!s) return "";
    s->solver.costText.clear();
    if (hasAssignment(&s->solver.result)) {
        char digits[40];
        s->solver.costText.assign(digits, writeDecimal(s->solver.result.cost, digits));
    }
    // The text lives in the solver and is rewritten by the next call, so a caller that keeps it
    // must copy it. Without an assignment it is empty.
    return s->solver.costText.c_str();
}

int lorvane_lower_bound(const lorvane* s, uint64_t* high, uint64_t* low) {
    if (!s) return 1;
    // The bound is reported even when there is no assignment, where lorvane_cost would fail.
    Cost bound = s->solver.companionStatistics.lowerBound;
    // A proof closes the gap: the bound is the cost.
    if (s->solver.status == LORVANE_OPTIMUM) bound = s->solver.result.cost;
    splitCost(bound, high, low);
    return 0;
}

int lorvane_value(const lorvane* s, uint64_t variable) {
    if (!s) return -1;
    const LorvaneSolver& r = s->solver;
    // Variables only an assumption named are not the instance's.
    if (!hasAssignment(&r.result) || variable == 0 || variable > r.numVariables ||
        variable > solver_numVariables(&r))
        return -1;
    // Any nonzero byte counts as true and is returned as 1, which leaves -1 free to mean that
    // there is no value.
    return r.result.assignment[variable - 1] != 0 ? 1 : 0;
}

const uint8_t* lorvane_assignment(const lorvane* s) {
    return s && hasAssignment(&s->solver.result) ? s->solver.result.assignment : nullptr;
}

int lorvane_get_statistics(const lorvane* s, lorvane_statistics* out) {
    if (!s || !out) return 1;
    const LorvaneSolver& r = s->solver;
    out->tries = r.context.statistics.tries;
    out->flips = r.context.statistics.flips;
    out->hard_flips = r.context.statistics.hardFlips;
    out->best_try = r.context.statistics.bestTry;
    out->best_flip = r.context.statistics.bestFlip;
    out->sat_calls = r.companionStatistics.solveCalls;
    out->sat_conflicts = r.companionStatistics.conflicts;
    out->cores = r.companionStatistics.cores;
    out->seconds = r.seconds;
    out->best_seconds = r.bestSeconds;
    return 0;
}

}  // extern "C"
