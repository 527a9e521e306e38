/* Lorvane: a weighted partial MaxSAT solver as a library.
 *
 * A solver holds one instance, built clause by clause or read from a WCNF
 * file, and solves it with a stochastic local search with dynamic clause
 * weights, optionally beside a core-guided SAT search on CaDiCaL (the
 * "companion", which proves optima and unsatisfiability).
 *
 * Conventions
 *  - Literals are DIMACS literals: a nonzero int32_t, v or -v for variable
 *    v >= 1. Variables are numbered from 1 up to the largest one mentioned.
 *  - A hard clause must hold; a soft clause of weight w (1 to 2^63 - 1)
 *    costs w when it is falsified. The cost of an assignment is the sum of
 *    the weights of its falsified soft clauses. Costs are exact: they can
 *    exceed 2^64, so they are given as two 64-bit halves (cost = high *
 *    2^64 + low) or as decimal text.
 *  - Functions that can fail return 0 on success and a nonzero value on
 *    failure; lorvane_error() then gives a message and
 *    lorvane_error_kind_of() its kind. Nothing here prints, exits or
 *    installs a signal handler.
 *  - The library leaves the host's process state alone (its streams and
 *    descriptors, allocator settings, signal dispositions and masks,
 *    locale); the only thing it starts is threads: a solve with threads > 1
 *    and the reading of a large file start helper threads, and all of them
 *    have ended when the call returns, except one: a solve of a large
 *    instance returns before its memory is freed and leaves that to a
 *    thread, which the solver's next solve and lorvane_free() wait for.
 *  - Different solvers may be used at once in different threads. One
 *    solver is used by one thread at a time, except lorvane_interrupt(),
 *    which any thread or a signal handler may call at any time.
 *  - A call that changes a solver while it solves (from inside its own
 *    callbacks, or from another thread) is refused and changes nothing: it
 *    returns nonzero (lorvane_solve: LORVANE_ERROR; the functions that
 *    return nothing do nothing, lorvane_free included), and while the solve
 *    goes on lorvane_error() says the solver is busy and
 *    lorvane_error_kind_of() gives LORVANE_ERROR_USAGE. Inside a callback
 *    the functions that only read the result may be called.
 *  - Every function accepts a null solver: those that can fail fail
 *    (nonzero, LORVANE_ERROR), lorvane_num_variables() gives 0,
 *    lorvane_value() -1, lorvane_assignment() null, lorvane_cost_text() "",
 *    lorvane_error() "no solver", and those that return nothing do nothing.
 *  - Clauses may be added between solves; every solve works on all the
 *    clauses added so far. Adding a clause takes amortized constant time
 *    per literal. Each solve builds its instance from all of them (time
 *    linear in their literals). With the companion on (and one thread), on
 *    instances of fewer than 2000000 variables and clauses and at most
 *    20000 soft clauses, a SAT side kept across solves tries each solve
 *    without try or flip limits (those stay the command line's runs of the
 *    same seed and limits) first: it gets only the clauses added
 *    since the last solve, keeps its cores, totalizers and learnt clauses
 *    (an added clause, hard or soft, keeps every core a core), takes the
 *    assumptions as assumptions of its SAT solver and gives back the cores
 *    that needed them when the solve ends. When it proves the answer within
 *    its budget, the solve ends there. The budget: 10^4 conflicts, and a
 *    second and 10 us per variable and clause; with a time limit a twentieth
 *    of it, at most 0.25 s, and on a first solve a fiftieth, at most 0.05 s,
 *    on instances below 10^5 variables and clauses only. When it does not,
 *    it is released and the solve runs the local search and the companion
 *    as a first solve of the whole instance would (and the kept side is made
 *    again only a few solves later). So a solve after added clauses or new
 *    assumptions costs the new clauses' loading plus what is left to prove.
 */
#ifndef LORVANE_H
#define LORVANE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LORVANE_API __attribute__((visibility("default")))
#else
#define LORVANE_API
#endif

typedef struct lorvane lorvane;

/* What a solve found. The values are those of IPAMIR's ipamir_solve. */
typedef enum lorvane_status {
    LORVANE_UNKNOWN = 0,        /* stopped (limit, terminate, interrupt) before any feasible assignment */
    LORVANE_SATISFIABLE = 10,   /* a feasible assignment, not proven optimal */
    LORVANE_UNSATISFIABLE = 20, /* the hard clauses (with the assumptions) are unsatisfiable: proven */
    LORVANE_OPTIMUM = 30,       /* the assignment is optimal: cost 0, or proven by the companion */
    LORVANE_ERROR = 40          /* the solve could not run (out of memory, wrong use): see lorvane_error */
} lorvane_status;

/* The kind of the last failure, so that a caller need not parse the message. */
typedef enum lorvane_error_kind {
    LORVANE_ERROR_NONE = 0,
    LORVANE_ERROR_MEMORY = 1,  /* memory (or another resource: threads) ran out */
    LORVANE_ERROR_INPUT = 2,   /* input refused: a syntax error, a bad literal, assumption or weight, an instance too large */
    LORVANE_ERROR_IO = 3,      /* a file could not be opened or read, or its compressed data is corrupt */
    LORVANE_ERROR_USAGE = 4    /* wrong use: a call on a busy solver or from inside its own callback, a null solver */
} lorvane_error_kind;

/* The library's version, for example "0.3.0". */
LORVANE_API const char* lorvane_version(void);

/* A new solver with the command line's defaults: companion off, the seed
 * taken from the time (in seconds) unless one is set, no time limit,
 * unlimited tries, maxFlipsFactor 10 (100 with the companion on weighted
 * instances), one thread. With the default limits a solve runs until it
 * proves its result (cost 0, or with the companion an optimum or
 * unsatisfiability), a terminate request or an interrupt.
 * Null when memory ran out. */
LORVANE_API lorvane* lorvane_new(void);
/* Releases everything the solver holds. Null is allowed. */
LORVANE_API void lorvane_free(lorvane* solver);

/* The message of the last failure (empty when there was none). It stays
 * valid until the next call on the solver. */
LORVANE_API const char* lorvane_error(const lorvane* solver);
/* The kind of the last failure (LORVANE_ERROR_NONE when there was none);
 * LORVANE_ERROR_USAGE for a null solver. */
LORVANE_API lorvane_error_kind lorvane_error_kind_of(const lorvane* solver);
/* The errno of a LORVANE_ERROR_IO failure (EIO when the data itself was
 * corrupt or changed while it was read), 0 otherwise. */
LORVANE_API int lorvane_error_errno(const lorvane* solver);

/* ---- the instance ---- */

/* Adds a hard clause of n literals (n may be 0: an empty clause makes the
 * instance unsatisfiable). Fails on a literal 0 or INT32_MIN. */
LORVANE_API int lorvane_add_hard(lorvane* solver, const int32_t* literals, size_t n);
/* Adds a soft clause of n literals with a weight from 1 to 2^63 - 1. An
 * empty soft clause costs its weight in every assignment. */
LORVANE_API int lorvane_add_soft(lorvane* solver, const int32_t* literals, size_t n, uint64_t weight);
/* Adds every clause of a WCNF file, in the 2022 format (old_format 0) or
 * the format before 2022 (old_format 1), plain or compressed with gzip, xz
 * or bzip2, as the command line reads it. On failure nothing is added and
 * the message names the file and, for a syntax error, the line. */
LORVANE_API int lorvane_read(lorvane* solver, const char* path, int old_format);

/* Variables of the instance: the largest variable mentioned (or declared by
 * a file's header). */
LORVANE_API uint64_t lorvane_num_variables(const lorvane* solver);

/* Literals that must hold in the next solve only; cleared by it, also when
 * it fails. An assumption on a variable that no clause mentions holds on
 * its own (the instance does not grow: lorvane_value() gives -1 for it),
 * unless both of its literals are assumed: then the solve answers
 * LORVANE_UNSATISFIABLE. */
LORVANE_API int lorvane_assume(lorvane* solver, int32_t literal);

/* ---- settings (the command line's options, same defaults) ---- */

LORVANE_API int lorvane_set_seed(lorvane* solver, uint32_t seed);             /* -s */
LORVANE_API int lorvane_set_time_limit(lorvane* solver, double seconds);      /* -T; 0: none */
LORVANE_API int lorvane_set_max_tries(lorvane* solver, uint64_t tries);       /* -t; UINT64_MAX: unlimited */
LORVANE_API int lorvane_set_max_flips(lorvane* solver, uint64_t flips);       /* -l; 0: from the factor */
LORVANE_API int lorvane_set_max_flips_factor(lorvane* solver, double factor); /* -f; 10, or 100 with -c on weighted instances */
LORVANE_API int lorvane_set_complete(lorvane* solver, int on);                /* -c */
/* With on 0 the solve makes no flips: the companion runs alone (the
 * command line's -c -l 0). Only with the companion: without it the setting
 * is ignored and the local search runs. Default 1. */
LORVANE_API int lorvane_set_local_search(lorvane* solver, int on);
/* Threads of a solve (the command line's --threads; 0: one per CPU the
 * process may use; default 1). With more than one, local-search workers
 * with seeds of their own share one best result, and with the companion
 * one of the threads runs it alone; the improve callback is then called
 * from the worker that found the result, one call at a time. With more
 * than one thread results are not reproducible: the threads race. */
LORVANE_API int lorvane_set_threads(lorvane* solver, unsigned threads);

/* ---- callbacks ---- */

/* Called in the solving thread each time a strictly better feasible
 * assignment is stored, with its exact cost; inside the call,
 * lorvane_value() and lorvane_assignment() give that assignment. Null
 * removes it. */
typedef void (*lorvane_improve_fn)(void* data, uint64_t cost_high, uint64_t cost_low);
LORVANE_API void lorvane_set_improve(lorvane* solver, lorvane_improve_fn callback, void* data);
/* Polled by the solving thread at least every few milliseconds of work
 * and after every call of the improve callback (whose time counts toward
 * the time limit as well); a nonzero return ends the solve with the best
 * result so far. */
typedef int (*lorvane_terminate_fn)(void* data);
LORVANE_API void lorvane_set_terminate(lorvane* solver, lorvane_terminate_fn callback, void* data);
/* Progress lines (what the command line's -v prints, without the leading
 * "c " and the line feed), passed as they happen; null: none are made. */
typedef void (*lorvane_log_fn)(void* data, const char* line);
LORVANE_API void lorvane_set_log(lorvane* solver, lorvane_log_fn callback, void* data);
/* Ends the running solve soon, with the best result so far (or makes the
 * next one end at once when none runs). Async-signal-safe and safe from
 * any thread. */
LORVANE_API void lorvane_interrupt(lorvane* solver);

/* ---- solving and the result ---- */

LORVANE_API lorvane_status lorvane_solve(lorvane* solver);

/* The exact cost of the result of the last solve: 0 and the two halves
 * when it has an assignment (SATISFIABLE or OPTIMUM), nonzero otherwise.
 * Either pointer may be null, here and in lorvane_lower_bound. */
LORVANE_API int lorvane_cost(const lorvane* solver, uint64_t* high, uint64_t* low);
/* The same cost as decimal text; "" without an assignment. Valid until the
 * next call on the solver. */
LORVANE_API const char* lorvane_cost_text(lorvane* solver);
/* The lower bound on the optimum that the companion proved (0 without it). */
LORVANE_API int lorvane_lower_bound(const lorvane* solver, uint64_t* high, uint64_t* low);
/* The value of variable v (>= 1) in the result: 1 true, 0 false, -1 when
 * there is no assignment or v is not a variable of the instance (1 to
 * lorvane_num_variables(); a variable only an assumption names is not). */
LORVANE_API int lorvane_value(const lorvane* solver, uint64_t variable);
/* The result's assignment: lorvane_num_variables() bytes, 0 false and 1
 * true, variable v at index v - 1; null without an assignment. Valid until
 * the next call that changes the solver. */
LORVANE_API const uint8_t* lorvane_assignment(const lorvane* solver);

typedef struct lorvane_statistics {
    uint64_t tries;        /* tries of the local search */
    uint64_t flips;        /* flips of the full search */
    uint64_t hard_flips;   /* flips of the hard-clause phase */
    uint64_t best_try;     /* try and flip of the last improvement by the local search */
    uint64_t best_flip;
    uint64_t sat_calls;    /* companion: SAT solver calls, conflicts, cores */
    uint64_t sat_conflicts;
    uint64_t cores;
    double seconds;        /* wall-clock time of the last solve */
    double best_seconds;   /* when its best result was stored */
} lorvane_statistics;
/* Fills *out (1 is returned when it is null). */
LORVANE_API int lorvane_get_statistics(const lorvane* solver, lorvane_statistics* out);

#ifdef __cplusplus
}
#endif

#endif
