"""The thread portfolio's own faults through the command line: with -c and
no local search (-l 0), the SAT side runs to its proof on any number of
threads, since no local search sets its time."""
import random

from lorvane_e2e import *

rng = random.Random(2626)
for k in range(12):
    num_vars = rng.randint(3, 10)
    clauses = random_instance(rng, num_vars, rng.randint(6, 24), hard_frac=(0.0, 0.3)[k % 2], weighted=True)
    optimum = brute_force_optimum(num_vars, clauses)
    if optimum is None:
        continue
    path = write_temp(to_text(clauses))
    for threads in (2, 4):
        args = ["-c", "-l", "0", "-j", str(threads), "-s", str(k), path]
        tag = f"instance {k} (optimum {optimum}, args {args[:-1]})"
        p = run(args, timeout=60)
        if not check(p.returncode == 0, f"{tag}: exit {p.returncode} {p.stderr!r}"):
            continue
        report = "\n".join(l for l in p.stdout.splitlines() if not l.startswith("c "))
        check(report.startswith("s OPTIMUM FOUND"), f"{tag}: ended with {report.splitlines()[:1]}")
        ok, msg = verify(path, p.stdout, optimum=optimum)
        check(ok, f"{tag}: {msg}")
    os.unlink(path)
finish()
