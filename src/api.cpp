// The C interface of include/lorvane.h over the solver record.

#include <cstring>
#include <new>

#include "lorvane.h"
#include "model/text.h"
#include "solver.h"

// Carries out the C interface as thin wrappers over one LorvaneSolver, which the handle given to
// the caller holds by value. Clauses, assumptions, settings and callbacks are gathered in that
// record, lorvane_solve hands it to solver_solve, and the reading functions then take cost,
// assignment, bound and counters from the same record. Checked setters answer through refuse and
// accept, which keep the error text for lorvane_error, while forwarded calls turn the solver's
// bool into 0 for success and 1 for failure. Outside lorvane_free, lorvane_error and
// lorvane_interrupt, a function that takes a handle expects it not to be null.
struct lorvane {
    LorvaneSolver solver;
};

namespace {

// Records the error and returns the C failure code in one step, so that a setter can leave with it
// before it has changed a setting.
int refuse(lorvane* s, const char* message) {
    s->solver.error = SolverError::wrongUse;
    s->solver.message = message;
    return 1;
}

// Clears what an earlier refusal left, so that after an accepted setter lorvane_error gives an
// empty string and not a stale message.
int accept(lorvane* s) {
    s->solver.error = SolverError::none;
    s->solver.message.clear();
    return 0;
}

// Cuts the 128-bit cost into two 64-bit halves that plain C can hold: 2^64 + 5 gives high 1 and
// low 5. A null pointer skips its half.
void splitCost(Cost cost, uint64_t* high, uint64_t* low) {
    if (high) *high = static_cast<uint64_t>(cost >> 64);
    if (low) *low = static_cast<uint64_t>(cost);
}

}  // namespace

extern "C" {

const char* lorvane_version(void) { return LORVANE_VERSION; }

lorvane* lorvane_new(void) { return new (std::nothrow) lorvane(); }

void lorvane_free(lorvane* s) {
    if (!s) return;
    // The release has to come first, since it works on the record that delete ends.
    solver_release(&s->solver);
    delete s;
}

const char* lorvane_error(const lorvane* s) { return s ? s->solver.message.c_str() : "no solver"; }

int lorvane_add_hard(lorvane* s, const int32_t* literals, size_t n) {
    return solver_addClause(&s->solver, literals, n, 0) ? 0 : 1;
}

int lorvane_add_soft(lorvane* s, const int32_t* literals, size_t n, uint64_t weight) {
    // Weight 0 must stop here: solver_addClause takes 0 as the mark of a hard clause, as
    // lorvane_add_hard passes it. The upper bound is the one that keeps summed costs exact in
    // Cost.
    if (weight == 0 || weight > static_cast<uint64_t>(INT64_MAX)) return refuse(s, "a soft weight is 1 to 2^63 - 1");
    return solver_addClause(&s->solver, literals, n, weight) ? 0 : 1;
}

int lorvane_read(lorvane* s, const char* path, int old_format) {
    return solver_read(&s->solver, path, old_format != 0) ? 0 : 1;
}

uint64_t lorvane_num_variables(const lorvane* s) { return solver_numVariables(&s->solver); }

int lorvane_assume(lorvane* s, int32_t literal) {
    // INT32_MIN is refused because its negation does not fit in an int32_t.
    if (literal == 0 || literal == INT32_MIN) return refuse(s, "an assumption is a nonzero literal");
    try {
        s->solver.assumptions.push_back(literal);
    } catch (const std::bad_alloc&) {
        // The exception must not pass into a C caller. A push_back that fails this way leaves the
        // vector as it was, so earlier assumptions stand.
        return refuse(s, "out of memory");
    }
    return accept(s);
}

int lorvane_set_seed(lorvane* s, uint32_t seed) {
    s->solver.settings.seed = seed;
    s->solver.settings.seedGiven = true;
    return accept(s);
}

int lorvane_set_time_limit(lorvane* s, double seconds) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too; the upper bound keeps infinity out.
    if (!(seconds >= 0) || seconds > 1e300) return refuse(s, "a time limit is 0 (none) or a positive number of seconds");
    s->solver.settings.timeLimit = seconds;
    return accept(s);
}

int lorvane_set_max_tries(lorvane* s, uint64_t tries) {
    if (tries == 0) return refuse(s, "maxTries is at least 1");
    s->solver.settings.maxTries = tries;
    return accept(s);
}

int lorvane_set_max_flips(lorvane* s, uint64_t flips) {
    // 0 goes back to the factor, as when it was never set.
    s->solver.settings.maxFlips = flips;
    s->solver.settings.maxFlipsGiven = flips != 0;
    return accept(s);
}

int lorvane_set_max_flips_factor(lorvane* s, double factor) {
    if (!(factor > 0) || factor > 1e300) return refuse(s, "maxFlipsFactor is a positive number");
    s->solver.settings.maxFlipsFactor = factor;
    return accept(s);
}

int lorvane_set_complete(lorvane* s, int on) {
    s->solver.settings.complete = on != 0;
    return accept(s);
}

int lorvane_set_threads(lorvane* s, unsigned threads) {
    s->solver.settings.threads = threads;
    return accept(s);
}

void lorvane_set_improve(lorvane* s, lorvane_improve_fn callback, void* data) {
    s->solver.improve = callback;
    s->solver.improveData = data;
}

void lorvane_set_terminate(lorvane* s, lorvane_terminate_fn callback, void* data) {
    s->solver.terminate = callback;
    s->solver.terminateData = data;
}

void lorvane_set_log(lorvane* s, lorvane_log_fn callback, void* data) {
    s->solver.log = callback;
    s->solver.logData = data;
}

void lorvane_interrupt(lorvane* s) {
    // An atomic store, so another thread may make this call during a solve. Relaxed order is
    // enough for a flag that publishes no other data.
    if (s) s->solver.interrupted.store(true, std::memory_order_relaxed);
}

lorvane_status lorvane_solve(lorvane* s) { return solver_solve(&s->solver); }

int lorvane_cost(const lorvane* s, uint64_t* high, uint64_t* low) {
    if (!hasAssignment(&s->solver.result)) return 1;
    splitCost(s->solver.result.cost, high, low);
    return 0;
}

const char* lorvane_cost_text(lorvane* s) {
    s->solver.costText.clear();
    if (hasAssignment(&s->solver.result)) {
        // The largest 128-bit value has 39 decimal digits, so the buffer holds any cost.
        char digits[40];
        s->solver.costText.assign(digits, writeDecimal(s->solver.result.cost, digits));
    }
    return s->solver.costText.c_str();
}

int lorvane_lower_bound(const lorvane* s, uint64_t* high, uint64_t* low) {
    Cost bound = s->solver.companionStatistics.lowerBound;
    // A proof closes the gap: the bound is the cost.
    if (s->solver.status == LORVANE_OPTIMUM) bound = s->solver.result.cost;
    splitCost(bound, high, low);
    return 0;
}

int lorvane_value(const lorvane* s, uint64_t variable) {
    const LorvaneSolver& r = s->solver;
    // Variables only an assumption named are not the instance's.
    if (!hasAssignment(&r.result) || variable == 0 || variable > r.numVariables ||
        variable > solver_numVariables(&r))
        return -1;
    // Variables count from 1 and the bytes from 0: variable 3 is read from assignment[2].
    return r.result.assignment[variable - 1] != 0 ? 1 : 0;
}

const uint8_t* lorvane_assignment(const lorvane* s) {
    // The caller gets the solver's own array, not a copy, and must not free it.
    return hasAssignment(&s->solver.result) ? s->solver.result.assignment : nullptr;
}

int lorvane_get_statistics(const lorvane* s, lorvane_statistics* out) {
    if (!out) return 1;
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
