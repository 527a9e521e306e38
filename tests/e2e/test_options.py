"""Time limit, seed, anytime lines, statistics and the older format, through
the binary."""
import random
import time

from lorvane_e2e import *

ARGP_ERROR = 64
rng = random.Random(11)
clauses = planted_instance(rng, 300, 1500, 0.3)
inst = write_temp(to_text(clauses))

# A time limit ends a run that would otherwise go on for ever; the report
# verifies and the exit status is 0.
start = time.monotonic()
p = run(["-T", "0.5", inst], timeout=30)
took = time.monotonic() - start
check(p.returncode == 0 and 0.4 < took < 5, f"-T 0.5 took {took:.2f}s, rc {p.returncode}")
ok, msg = verify(inst, p.stdout)
check(ok, f"-T report: {msg}")
check(p.stderr == "", f"nothing on stderr without -v: {p.stderr!r}")
p = run(["--timeLimit=0.3", "-t", "1", "-l", "10", inst], timeout=30)
check(p.returncode == 0 and p.stdout.startswith("s "), "search limits still end the run before the time limit")

for opt, value, name in (("-T", "0", "timeLimit"), ("-T", "-1", "timeLimit"), ("-T", "abc", "timeLimit"),
                         ("-T", "2x", "timeLimit"), ("-T", "nan", "timeLimit"), ("-T", "inf", "timeLimit"),
                         ("-s", "-1", "seed"), ("-s", "abc", "seed"), ("-s", "4294967296", "seed")):
    p = run([opt, value, inst])
    check(p.returncode == ARGP_ERROR and f"Could not parse {name}: {value}" in p.stderr and p.stdout == "",
          f"{opt} {value}: rc {p.returncode} {p.stderr!r}")

# The same seed, instance and limits give the same report.
a = run(["-s", "42", "-t", "3", "-l", "3000", inst])
b = run(["--seed=42", "-t", "3", "-l", "3000", inst])
check(a.returncode == 0 and a.stdout == b.stdout, "same seed, same report")

# Anytime lines decrease strictly and end at the final cost.
p = run(["-a", "-s", "7", "-t", "5", "-l", "5000", inst])
lines = p.stdout.splitlines()
s_at = next(i for i, l in enumerate(lines) if l.startswith("s "))
anytime = [int(l[2:]) for l in lines[:s_at] if l.startswith("o ")]
check(len(anytime) >= 1 and all(x > y for x, y in zip(anytime, anytime[1:])), f"anytime lines decrease: {anytime}")
check(anytime and anytime[-1] == reported_cost(p.stdout), "last anytime line is the final cost")
ok, msg = verify(inst, p.stdout)
check(ok, f"report after anytime lines: {msg}")

# Statistics: "c " lines on stderr only; stdout is unchanged by -v.
p = run(["-v", "-s", "42", "-t", "3", "-l", "3000", inst])
check(p.stdout == a.stdout, "-v leaves stdout alone")
err = p.stderr.splitlines()
check(err and all(l.startswith("c ") for l in err), f"stderr lines are comments: {err[:3]}")
for needle in ("variables", "hard clauses", "seed 42", "start assignments", "improved to cost", "flips/s"):
    check(any(needle in l for l in err), f"-v mentions {needle!r}")
# and at the end by signal too
p = run(["-v", "-T", "0.3", inst])
check("flips/s" in p.stderr, f"statistics after the time limit: {p.stderr[-200:]!r}")

# The older format.
old = write_temp("c old format\np wcnf 3 4 100\n100 1 2 0\n100 -1 -3 0\n7 -2 0\n5 3 0\n")
p = run(["--oldFormat", "-t", "3", "-l", "1000", old])
ok, msg = verify(old, p.stdout, optimum=5)
check(p.returncode == 0 and ok and reported_cost(p.stdout) == 5, f"--oldFormat: {msg} {p.stderr}")
p = run(["-O", "-t", "1", write_temp("p cnf 2 2\n1 2 0\n-1 0\n")])
check(p.stdout.startswith("s OPTIMUM FOUND"), f"p cnf: {p.stdout!r}")
p = run([old])
check(p.returncode == 1 and p.stderr == "c Syntax error on line 2.\n", f"p line without --oldFormat: {p.stderr!r}")
p = run(["-O", write_temp("p wcnf 3 5 100\n100 1 2 0\n")])
check(p.returncode == 1 and p.stderr == "c Syntax error on line 1.\n", f"clause count off: {p.stderr!r}")
finish()
