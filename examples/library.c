/* Lorvane as a library: x1 or x2 must hold, not both; x1 true is worth 3,
 * x2 true 1. With a WCNF file as argument, that instance instead. */
#include <lorvane.h>
#include <stdio.h>

int main(int argc, char** argv) {
    const int32_t either[] = {1, 2}, notBoth[] = {-1, -2}, x1[] = {1}, x2[] = {2};
    lorvane* solver = lorvane_new();
    if (solver == NULL) return 1;
    int failed = argc > 1 ? lorvane_read(solver, argv[1], 0)
                          : lorvane_add_hard(solver, either, 2) || lorvane_add_hard(solver, notBoth, 2) ||
                                lorvane_add_soft(solver, x1, 1, 3) || lorvane_add_soft(solver, x2, 1, 1);
    lorvane_set_complete(solver, 1); /* the SAT-based companion proves the optimum */
    lorvane_status status = failed ? LORVANE_ERROR : lorvane_solve(solver);
    if (status == LORVANE_OPTIMUM || status == LORVANE_SATISFIABLE) {
        printf("%s cost %s\n", status == LORVANE_OPTIMUM ? "optimum" : "best found", lorvane_cost_text(solver));
        for (uint64_t v = 1; v <= lorvane_num_variables(solver); ++v) printf("x%llu=%d\n", (unsigned long long)v, lorvane_value(solver, v));
    } else {
        printf("status %d %s\n", (int)status, lorvane_error(solver));
    }
    lorvane_free(solver);
    return status == LORVANE_OPTIMUM || status == LORVANE_SATISFIABLE ? 0 : 1;
}
