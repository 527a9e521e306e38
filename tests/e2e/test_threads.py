"""--threads: every report of a portfolio verifies, proofs are right, and a
signal at any moment gives one whole report of the shared best, whose
anytime lines are strictly decreasing and end at the report's cost; -v
gives every worker's line however the run ends, a report into a full
device exits 1, and -c runs the local search alone where only one state
fits."""
import random
import resource
import signal
import time

from lorvane_e2e import *

rng = random.Random(2121)

# Small random instances against brute force, with and without -c.
count = 120 if LONG else 48
for k in range(count):
    threads = (2, 4, 8, 16)[k // 2 % 4]  # each count with and without -c: with -c each has its own mix
    complete = k % 2 == 1
    num_vars = rng.randint(1, 9)
    clauses = random_instance(rng, num_vars, rng.randint(1, 24), hard_frac=(0.0, 0.3, 0.6)[k % 3],
                              weighted=k % 4 >= 2, max_len=3)
    if k % 5 == 0:
        clauses = [(None if w is None else rng.choice((w, (1 << 63) - 1)), lits) for w, lits in clauses]
    optimum = brute_force_optimum(num_vars, clauses)
    path = write_temp(to_text(clauses))
    args = ["-j", str(threads), "-s", str(k)] + (["-c"] if complete else ["-t", "5", "-l", "300"])
    tag = f"instance {k} ({num_vars} vars, optimum {optimum}, {args})"
    try:
        p = run(args + ["-a", path], timeout=60)
    except subprocess.TimeoutExpired:
        check(False, f"{tag}: did not end")
        continue
    if not check(p.returncode == 0, f"{tag}: exit {p.returncode} {p.stderr!r}"):
        continue
    lines = p.stdout.splitlines()
    status = next(l for l in lines if l.startswith("s "))
    anytime = [int(l[2:]) for l in lines[:lines.index(status)] if l.startswith("o ")]
    check_claims(tag, path, p.stdout[p.stdout.index(status):], optimum, complete, anytime)
    os.unlink(path)

# Bench instances: short portfolio runs verify.
bench = os.path.join(SHARED, "bench", "instances")
if os.path.isdir(bench):
    names = sorted(n for n in os.listdir(bench) if n.endswith(".wcnf.xz"))
    for name in names[:: max(1, len(names) // (12 if LONG else 5))]:
        path = os.path.join(bench, name)
        for args in (["-j", "4", "-T", "2"], ["-j", "4", "-c", "-T", "2"]):
            p = run(args + ["-s", "3", path], timeout=60)
            ok, msg = verify(path, p.stdout, allow_no_model=True)
            check(p.returncode == 0 and ok, f"{name} {args}: {msg} {p.stderr[-200:]!r}")
else:
    print("skip: the bench instances need ../shared")

# A signal storm: SIGINT or SIGTERM at a random moment of 8-thread runs.
planted = write_temp(to_text(planted_instance(random.Random(7), 3000, 14000, 0.3)))
storm = 24 if LONG else 12
for k in range(storm):
    args = ["-j", "8", "-s", str(k)] + (["-c"] if k % 2 else []) + (["-a"] if k % 3 else []) + [planted]
    proc = subprocess.Popen([BINARY] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if k % 4 == 0:
        wait_for_handlers(proc.pid)
    time.sleep(rng.uniform(0.0, 0.6))
    proc.send_signal(signal.SIGINT if k % 2 else signal.SIGTERM)
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        check(False, f"storm {k} {args}: no exit after the signal")
        continue
    tag = f"storm {k} {args[:-1]}: exit {proc.returncode} {err[-200:]!r}"
    lines = out.splitlines()
    reports = [l for l in lines if l.startswith("s ")]
    if not check(proc.returncode == 0 and len(reports) == 1, f"{tag}: {reports}"):
        continue
    final = out[out.index(reports[0]):]
    ok, msg = verify(planted, final, allow_no_model=True)
    check(ok, f"{tag}: {msg}")
    anytime = [int(l[2:]) for l in lines[:lines.index(reports[0])] if l.startswith("o ")]
    if anytime:
        check(all(a > b for a, b in zip(anytime, anytime[1:])) and anytime[-1] == reported_cost(final),
              f"{tag}: anytime lines end at {anytime[-1:]} against {reported_cost(final)}")

# A signal as a limited run ends by itself: one report, claimed either by
# the signal thread or by main, never both.
limited = ["-j", "8", "-t", "2", "-l", "20000"]
start = time.monotonic()
run(limited + ["-s", "1", planted], timeout=60)
length = time.monotonic() - start
for k in range(8):
    args = limited + ["-s", str(k)] + (["-c"] if k % 2 else []) + [planted]
    proc = subprocess.Popen([BINARY] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(rng.uniform(0.5, 1.3) * length)
    proc.send_signal(signal.SIGTERM if k % 3 else signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    reports = [l for l in out.splitlines() if l.startswith("s ")]
    tag = f"end {k} {args[:-1]}: exit {proc.returncode} {err[-300:]!r}"
    if check(proc.returncode == 0 and len(reports) == 1, f"{tag}: {reports}"):
        ok, msg = verify(planted, out, allow_no_model=True)
        check(ok, f"{tag}: {msg}")

# Memory for only some workers' states: the run goes on with those that fit,
# or refuses cleanly.
many = write_temp(to_text(planted_instance(random.Random(3), 200000, 600000, 0.2)))
outcomes = set()
for limit_mb in (60, 100, 150, 250, 400, 800):
    def cap(limit=limit_mb << 20):
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    if run(["--version"], preexec_fn=cap).returncode != 0:
        continue
    p = run(["-v", "-j", "8", "-s", "1", "-t", "1", "-l", "20000", many], preexec_fn=cap, timeout=120)
    if p.returncode == 1 and p.stdout == "" and "Out of memory" in p.stderr:
        outcomes.add("refused")
        continue
    ok, msg = verify(many, p.stdout, allow_no_model=True)
    check(p.returncode == 0 and ok, f"-j 8 under {limit_mb} MB: exit {p.returncode} {msg} {p.stderr[-200:]!r}")
    workers = sum(l.startswith("c worker ") for l in p.stderr.splitlines())
    outcomes.add("all 8" if workers == 8 else "fewer")
    # With -c, where one state fits, the local search runs alone rather
    # than refusing.
    c = run(["-v", "-c", "-j", "8", "-s", "1", "-t", "1", "-l", "20000", many], preexec_fn=cap, timeout=120)
    if c.returncode == 1 and c.stdout == "" and "Out of memory" in c.stderr:
        # (At the edge, where the plain run had room for one state only, the
        # -c run's few more bytes may tip it over.)
        check(workers <= 1, f"-c -j 8 under {limit_mb} MB refused where -j 8 ran {workers} worker(s)")
        continue
    ok, msg = verify(many, c.stdout, allow_no_model=True)
    check(c.returncode == 0 and ok, f"-c -j 8 under {limit_mb} MB: exit {c.returncode} {msg} {c.stderr[-200:]!r}")
print(f"-j 8 under memory limits: {sorted(outcomes)}")

# A run that ends by -T or a signal: with -v every worker's line, as at a
# run's own end; a report that cannot be written exits 1, with one thread
# (the signal handler) and with several (the signal thread).
for args, stop in ((["-j", "4", "-T", "0.5"], None), (["-j", "3", "-c"], signal.SIGTERM)):
    proc = subprocess.Popen([BINARY, "-v", "-s", "2"] + args + [planted], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if stop:
        wait_for_handlers(proc.pid)
        time.sleep(0.3)
        proc.send_signal(stop)
    out, err = proc.communicate(timeout=30)
    workers = [l for l in err.splitlines() if l.startswith("c worker ")]
    check(proc.returncode == 0 and len(workers) == int(args[1]), f"-v {args} {stop}: exit {proc.returncode}, {workers}")
    ok, msg = verify(planted, out, allow_no_model=True)
    check(ok, f"-v {args} {stop}: {msg}")
# The report of -T is the last line of standard output: no anytime line
# of a worker follows it (the signal thread holds the result's lock to the
# exit, also while it gathers the -v lines).
for k in range(4):
    p = run(["-j", "8", "-a", "-v", "-T", "1.5", "-s", str(k), many], timeout=60)
    lines = p.stdout.splitlines()
    check(p.returncode == 0 and lines and lines[-1].startswith("v "),
          f"-j 8 -a -v -T 1.5 -s {k}: exit {p.returncode}, last line {lines[-1][:20] if lines else None!r}")
    ok, msg = verify(many, p.stdout, allow_no_model=True)
    check(ok, f"-j 8 -a -v -T 1.5 -s {k}: {msg}")
for threads in ("1", "4"):
    with open("/dev/full", "w") as full:
        p = subprocess.run([BINARY, "-j", threads, "-T", "0.3", "-s", "1", planted], stdout=full,
                           stderr=subprocess.PIPE, text=True, timeout=30)
    check(p.returncode == 1 and "Failed to write result" in p.stderr,
          f"-j {threads} -T into /dev/full: exit {p.returncode} {p.stderr[-200:]!r}")
finish()
