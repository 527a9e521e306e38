"""The solver on random tiny instances whose optimum is known by brute force:
every answer verifies, is never below the optimum, and reaches it."""
import random

from lorvane_e2e import *

rng = random.Random(2026)
count = 120 if LONG else 40
for k in range(count):
    num_vars = rng.randint(1, 12)
    kind = k % 4
    clauses = random_instance(rng, num_vars, rng.randint(1, 30),
                              hard_frac=(0.0 if kind == 0 else 0.3 if kind < 3 else 0.6),
                              weighted=kind % 2 == 1)
    optimum = brute_force_optimum(num_vars, clauses)
    path = write_temp(to_text(clauses))
    p = run(["-s", str(k), "-t", "30", "-l", "2000", path], timeout=60)
    tag = f"instance {k} ({num_vars} vars, {len(clauses)} clauses, optimum {optimum})"
    if not check(p.returncode == 0, f"{tag}: exit {p.returncode} {p.stderr}"):
        continue
    if optimum is None:
        check(p.stdout == "s UNKNOWN\n", f"{tag}: infeasible instance reported {p.stdout!r}")
        continue
    ok, msg = verify(path, p.stdout, optimum=optimum)
    check(ok, f"{tag}: {msg}")
    check(reported_cost(p.stdout) == optimum, f"{tag}: cost {reported_cost(p.stdout)} != optimum {optimum}")
    os.unlink(path)
finish()
