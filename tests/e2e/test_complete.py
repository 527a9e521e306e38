"""-c, the SAT-based search beside the local search, on random small instances
whose optimum is known by brute force: every run ends by itself, every
"s OPTIMUM FOUND" carries the true optimum, every "s UNSATISFIABLE" is truly
unsatisfiable and every v line verifies. Weights reach 2^62, so that the
weight sums pass 2^64."""
import random

from lorvane_e2e import *

rng = random.Random(909)
count = 240 if LONG else 80
BIG = 1 << 62
proofs = 0
for k in range(count):
    kind = k % 8
    num_vars = rng.randint(1, 11)
    hard_frac = (0.0, 0.3, 0.6, 0.9)[kind % 4]
    weighted = kind >= 4
    for _ in range(100):
        clauses = random_instance(rng, num_vars, rng.randint(1, 28), hard_frac=hard_frac, weighted=weighted,
                                  max_len=3 if hard_frac >= 0.6 else 4)
        if weighted and k % 3 == 0:  # huge weights, with an optimum a report can hold
            clauses = [(None if w is None else rng.choice((w, BIG - rng.randint(0, 99), rng.randint(1, BIG))), lits)
                       for w, lits in clauses]
        optimum = brute_force_optimum(num_vars, clauses)
        if optimum is None or optimum < 1 << 64:
            break
    path = write_temp(to_text(clauses))
    limited = k % 2 == 1
    args = ["-c", "-s", str(k)] + (["-t", "20", "-l", "500"] if limited else []) + [path]
    tag = f"instance {k} ({num_vars} vars, {len(clauses)} clauses, optimum {optimum}, args {args[:-1]})"
    try:
        p = run(args, timeout=60)
    except subprocess.TimeoutExpired:
        check(False, f"{tag}: did not end by itself")
        continue
    if not check(p.returncode == 0 and p.stderr == "", f"{tag}: exit {p.returncode} {p.stderr!r}"):
        continue
    if optimum is None:
        # Without limits the hard clauses are proven unsatisfiable; with
        # limits the proof may not come in time.
        expected = ("s UNSATISFIABLE\n",) if not limited else ("s UNSATISFIABLE\n", "s UNKNOWN\n")
        check(p.stdout in expected, f"{tag}: infeasible instance reported {p.stdout!r}")
        proofs += p.stdout == "s UNSATISFIABLE\n"
        os.unlink(path)
        continue
    ok, msg = verify(path, p.stdout, optimum=optimum)
    check(ok, f"{tag}: {msg}")
    status = p.stdout.splitlines()[0]
    if not limited:
        check(status == "s OPTIMUM FOUND", f"{tag}: ended without a proof: {status}")
    if status == "s OPTIMUM FOUND":
        proofs += 1
        check(reported_cost(p.stdout) == optimum, f"{tag}: OPTIMUM FOUND with {reported_cost(p.stdout)}")
    os.unlink(path)
check(proofs >= count * 3 // 4, f"proofs in {proofs} of {count} runs")

# Anytime lines: strictly decreasing, the last one is the final cost, and a
# proven optimum above 0 is reported as OPTIMUM FOUND.
clauses = [(None, [1, 2]), (None, [-1, -2]), (3, [1]), (1, [2]), (5, [-1, -2, 3]), (2, [-3])]
path = write_temp(to_text(clauses))
p = run(["-c", "-a", path], timeout=60)
lines = p.stdout.splitlines()
anytime = [int(l[2:]) for l in lines[:lines.index("s OPTIMUM FOUND")] if l.startswith("o ")] \
    if "s OPTIMUM FOUND" in lines else []
check(anytime and all(x > y for x, y in zip(anytime, anytime[1:])) and anytime[-1] == 1,
      f"anytime lines with -c: {p.stdout!r}")
ok, msg = verify(path, p.stdout, optimum=1)
check(ok, f"-c -a report: {msg}")

# Progress lines with -v, on standard error only.
p = run(["-c", "-v", path], timeout=60)
err = p.stderr.splitlines()
check(all(l.startswith("c ") for l in err), f"-v lines are comments: {err[:3]}")
for needle in ("lower bound", "cores", "level", "optimum 1 proven"):
    check(any(needle in l for l in err), f"-c -v mentions {needle!r}: {err}")

# The same seed and limits give the same report with -c too.
rng2 = random.Random(5)
inst = write_temp(to_text(planted_instance(rng2, 300, 1500, 0.3)))
a = run(["-c", "-a", "-s", "9", "-t", "4", "-l", "3000", inst], timeout=120)
b = run(["-c", "-a", "-s", "9", "-t", "4", "-l", "3000", inst], timeout=120)
check(a.returncode == 0 and a.stdout == b.stdout, "same seed and limits, same report with -c")
ok, msg = verify(inst, a.stdout)
check(ok, f"planted with -c: {msg}")
# A satisfiable CNF given as soft clauses: the SAT side alone (-l 0) finds
# cost 0 with the check that every soft clause can hold, and that is a proof.
rng3 = random.Random(17)
hidden = [rng3.random() < 0.5 for _ in range(120)]
cnf = []
for _ in range(480):
    vs = rng3.sample(range(1, 121), 3)
    lits = [v if rng3.random() < 0.5 else -v for v in vs]
    v = abs(lits[0])
    lits[0] = v if hidden[v - 1] else -v
    cnf.append((rng3.randint(1, 5), lits))
path = write_temp(to_text(cnf))
p = run(["-c", "-l", "0", path], timeout=120)
check(p.stdout.startswith("s OPTIMUM FOUND\n") and reported_cost(p.stdout) == 0,
      f"a satisfiable CNF as soft clauses, -c -l 0: {p.stdout[:40]!r}")
ok, msg = verify(path, p.stdout, optimum=0)
check(ok, f"CNF as soft clauses: {msg}")
os.unlink(path)

# From 100000 clauses the model-improving phase starts right after the hard
# clauses are satisfied (or says that no encoding of the objective fits); a
# limited run ends by itself with a verified report either way. Its flips
# must pay for loading the instance into CaDiCaL (twice their work covers
# the loading's estimate), or the SAT side never starts.
rng4 = random.Random(23)
big = write_temp(to_text(planted_instance(rng4, 20000, 110000, 0.5, max_weight=1000)))
p = run(["-c", "-v", "-s", "3", "-t", "1", "-l", "2000000", big], timeout=300)
check(p.returncode == 0 and any("model improvement" in l for l in p.stderr.splitlines()),
      f"-c -v on 100000 clauses mentions the model-improving phase: {p.stderr[-300:]!r}")
ok, msg = verify(big, p.stdout)
check(ok, f"100000 clauses with -c: {msg}")
os.unlink(big)
finish()
