"""Costs beyond 64 bits, proofs on every path that ends a run, and the SAT
side proving alone (-c -l 0) against brute force. Every report is verified
with the independent checker; costs are exact Python ints."""
import random
import resource

from lorvane_e2e import *

M = (1 << 63) - 1

# (name, text, arguments, expected status line, expected cost or None)
CASES = [
    # The weights sum past 2^64: v 1 costs M, v 0 costs 3M.
    ("sum past 2^64", f"{M} 1 0\n{M} 1 0\n{M} 1 0\n{M} -1 0\n", ["-s", "1", "-t", "3", "-l", "100"],
     "s UNKNOWN", M),
    ("sum past 2^64, -c", f"{M} 1 0\n{M} 1 0\n{M} 1 0\n{M} -1 0\n", ["-c", "-s", "1"], "s OPTIMUM FOUND", M),
    # Every assignment costs exactly 2^64 - 1, once the stored-nothing value.
    ("cost 2^64 - 1", f"h 1 0\n{M} 0\n{M} 0\n1 0\n", ["-s", "1", "-t", "2", "-l", "50"], "s UNKNOWN", 2 * M + 1),
    ("cost 2^64 - 1, -c", f"h 1 0\n{M} 0\n{M} 0\n1 0\n", ["-c", "-s", "1"], "s OPTIMUM FOUND", 2 * M + 1),
    # No flip is ever made: the proof comes from the check at the end.
    ("proof without a flip", "h 1 2 0\nh -1 0\n3 0\n", ["-c", "-s", "1"], "s OPTIMUM FOUND", 3),
    ("proof without a flip, limited", "h 1 2 0\nh -1 0\n3 0\n", ["-c", "-s", "1", "-t", "1", "-l", "5"],
     "s OPTIMUM FOUND", 3),
]
for name, text, args, status, cost in CASES:
    path = write_temp(text)
    p = run(args + ["-a", path], timeout=60)
    lines = p.stdout.splitlines()
    tag = f"{name} {args}: {p.stdout!r} {p.stderr!r}"
    if not check(p.returncode == 0 and status in lines, tag):
        continue
    final = p.stdout[p.stdout.index(status):]
    ok, msg = verify(path, final)
    check(ok and reported_cost(final) == cost, f"{tag}: {msg}")
    anytime = [int(l[2:]) for l in lines[:lines.index(status)] if l.startswith("o ")]
    check(anytime and anytime[-1] == cost and all(a > b for a, b in zip(anytime, anytime[1:])),
          f"{tag}: anytime lines")

# The SAT side alone (-l 0) on random instances with empty soft clauses,
# unit and longer soft clauses and weights up to 2^63 - 1: it must prove the
# brute-force optimum, or unsatisfiability, by itself. Without the local
# search a lower bound that overshoots shows as a wrong "OPTIMUM FOUND".
rng = random.Random(1818)
count = 150 if LONG else 60
for k in range(count):
    num_vars = rng.randint(1, 9)
    clauses = random_instance(rng, num_vars, rng.randint(1, 24), hard_frac=(0.0, 0.3, 0.6)[k % 3],
                              weighted=True, max_len=3)
    if k % 2 == 0:
        clauses = [(None if w is None else rng.choice((w, M, M - rng.randint(0, 9), rng.randint(1, M))), lits)
                   for w, lits in clauses]
    if k % 4 == 1:
        clauses.append((rng.choice((1, M)), []))  # costs its weight in every assignment
    optimum = brute_force_optimum(num_vars, clauses)
    path = write_temp(to_text(clauses))
    args = ["-c", "-l", "0", "-s", str(k)]
    tag = f"alone {k} ({num_vars} vars, {len(clauses)} clauses, optimum {optimum})"
    try:
        p = run(args + [path], timeout=60)
    except subprocess.TimeoutExpired:
        check(False, f"{tag}: no proof")
        continue
    if not check(p.returncode == 0 and p.stderr == "", f"{tag}: exit {p.returncode} {p.stderr!r}"):
        continue
    if optimum is None:
        check(p.stdout == "s UNSATISFIABLE\n", f"{tag}: infeasible instance reported {p.stdout!r}")
    else:
        ok, msg = verify(path, p.stdout, optimum=optimum)
        check(ok and p.stdout.startswith("s OPTIMUM FOUND\n") and reported_cost(p.stdout) == optimum,
              f"{tag}: {msg} {p.stdout[:60]!r}")
    os.unlink(path)

# CaDiCaL out of memory for real: the run still ends with one verified
# report, the SAT side switched off (said with -v), and no call into the
# failed solver at the end. The plain text is read in place, so that the
# address-space limits below hit the SAT side and not a decompressor.
italy = os.path.join(SHARED, "bench", "instances", "ItalyInstance1.xml.wcnf.xz")


def cap_at(megabytes):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
    return apply


# Sanitizer builds reserve terabytes of shadow memory: no limit lets them start.
if run(["--version"], preexec_fn=cap_at(1000)).returncode != 0:
    print("skip: the binary cannot start under an address-space limit (a sanitizer build)")
elif os.path.exists(italy):
    import lzma
    with lzma.open(italy, "rt") as f:
        plain = write_temp(f.read())
    failures = 0
    # Three runs a limit: where the allocation fails moves from run to run
    # (the addresses differ), and a failure inside CaDiCaL's resizing of its
    # tables, whose solver must not be deleted, is met in some runs only.
    for limit_mb, attempt in [(mb, k) for mb in range(32, 64, 4) for k in range(3)]:
        p = subprocess.run([BINARY, "-c", "-v", "-s", "1", "-t", "1", "-l", "400000", plain], capture_output=True,
                           text=True, timeout=300, preexec_fn=cap_at(limit_mb))
        tag = f"-c under {limit_mb} MB (run {attempt + 1}): exit {p.returncode}, {p.stderr[-300:]!r}"
        if p.returncode == 1 and "Out of memory" in p.stderr and p.stdout == "":
            continue  # the local search's own memory did not fit: a clean refusal
        check(p.returncode == 0 and p.stdout.startswith("s ") and p.stdout.count("s ") == 1, tag)
        ok, msg = verify(plain, p.stdout, allow_no_model=True)
        check(ok, f"{tag}: {msg}")
        failures += "the SAT side failed" in p.stderr
    check(failures > 0, "no limit made the SAT side fail: the test no longer reaches that path")
else:
    print("skip: the CaDiCaL out-of-memory runs need ../shared")
finish()
