/* IPAMIR: the incremental MaxSAT interface of the MaxSAT Evaluation's
 * incremental track, implemented by Lorvane over its C interface
 * (lorvane.h), in the same library.
 *
 * An instance is built from hard clauses and soft literals. A soft literal
 * of weight w costs w when it is TRUE (it is the soft clause (-lit) of
 * weight w); the cost of an assignment is the sum of the weights of its true
 * soft literals. Every solve works on everything added so far and on the
 * assumptions made since the solve before.
 *
 * Return codes of ipamir_solve, as the reference implementations return
 * them (10 and 20 as in IPASIR):
 *    0  interrupted (terminate) before any feasible assignment was found
 *   10  interrupted after a feasible assignment was found; it is not proven
 *       optimal
 *   20  the hard clauses with the assumptions are unsatisfiable
 *   30  the assignment is optimal (proven)
 *   40  the sequence of calls is not supported (wrong use, see below), or
 *       memory ran out
 * One published revision of the interface's prose swaps the meanings of 10
 * and 20; these codes follow the reference implementations instead.
 *
 * Without a terminate request a solve runs until it proves its answer (30
 * or 20): Lorvane solves with its SAT-based companion on and no limits.
 *
 * What a solve costs after each kind of change. The clauses and soft
 * literals stay in one solver across solves, and with them a SAT side
 * (see lorvane.h) that keeps its cores, totalizers and learnt clauses:
 *  - hard clauses, new soft literals, raised weights: only the new clauses
 *    are loaded (a raised weight is a soft clause of the difference, which
 *    adds to its term); what was proven before stays proven, and the solve
 *    proves only what the change added;
 *  - assumptions: assumptions of the SAT solver; cores found under them are
 *    given back after the solve;
 *  - a lowered weight (0 included): the solver is first rebuilt from every
 *    clause and soft literal kept here (again linear in their literals),
 *    and its SAT side starts empty;
 *  - a solve the kept side does not prove within its budget runs the whole
 *    search as a first solve would.
 * On an instance of a few thousand variables and clauses or fewer a solve
 * that the SAT side proves at once takes about a millisecond or less.
 * Adding a hard clause takes amortized constant time per literal.
 * A terminate callback is polled at least every 1024 flips of the local
 * search and at least every other conflict of the SAT side, and the solve
 * ends at the first poll that asks it to.
 *
 * Wrong use is never fatal: a literal 0 or INT32_MIN given to
 * ipamir_assume, or INT32_MIN to ipamir_add_hard or ipamir_add_soft_lit,
 * and a solve while a hard clause is still open (no 0 yet), make the next
 * solve return 40; a bad literal in a clause or a soft literal makes every
 * later solve return 40. A null solver is ignored (ipamir_solve returns
 * 40). A released solver must not be used.
 */
#ifndef IPAMIR_H
#define IPAMIR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define IPAMIR_API __attribute__((visibility("default")))
#else
#define IPAMIR_API
#endif

/* The solver's name and version, for example "lorvane 0.3.0". */
IPAMIR_API const char* ipamir_signature(void);

/* A new solver with no clauses; null when memory ran out. */
IPAMIR_API void* ipamir_init(void);

/* Releases the solver and everything it holds. Null is allowed. */
IPAMIR_API void ipamir_release(void* solver);

/* Adds a literal to the hard clause being built, or ends it with 0. */
IPAMIR_API void ipamir_add_hard(void* solver, int32_t lit_or_zero);

/* Declares lit soft: it costs weight when it is TRUE. A repeated call for
 * the same literal sets its weight to the new one (weight 0: it costs
 * nothing). lit and -lit are two soft literals of their own. */
IPAMIR_API void ipamir_add_soft_lit(void* solver, int32_t lit, uint64_t weight);

/* lit must hold in the next solve only. */
IPAMIR_API void ipamir_assume(void* solver, int32_t lit);

/* Solves: 0, 10, 20, 30 or 40 as above. */
IPAMIR_API int ipamir_solve(void* solver);

/* The cost of the last solve's assignment (after 10 or 30); UINT64_MAX when
 * it is larger (costs are exact up to 2^64 - 1 only here); 0 without an
 * assignment. */
IPAMIR_API uint64_t ipamir_val_obj(void* solver);

/* In the last solve's assignment (after 10 or 30): lit when lit is true,
 * -lit when it is false. Every variable up to the largest that a hard
 * clause, a soft literal (of any weight) or an assumption of that solve
 * mentions has a value, those that nothing constrains included (they are
 * false). 0 for a variable above all of them, for lit 0 or INT32_MIN, and
 * when there is no assignment. */
IPAMIR_API int32_t ipamir_val_lit(void* solver, int32_t lit);

/* terminate(state) is polled during every solve; a nonzero return ends it
 * (with 0 or 10). Null removes it. */
IPAMIR_API void ipamir_set_terminate(void* solver, void* state, int (*terminate)(void* state));

#ifdef __cplusplus
}
#endif

#endif
