"""lorvane-mpi under mpirun on one machine (--oversubscribe): reports of 2
and 4 ranks verify and their proofs are right (random small instances
against brute force, the bench instances), SIGTERM to mpirun at a random
moment gives one whole report that verifies (a long one too), and a rank
killed mid-run leaves a report that verifies, with and without
--enable-recovery; merged output keeps the report whole; limited runs end
with exit 0, also when rank 0 ends last; a report that cannot be written
fails the job; a dead rank 0 ends the others. Skips when mpirun or
lorvane-mpi is absent."""
import random
import shutil
import signal
import time
from concurrent.futures import ThreadPoolExecutor

from lorvane_e2e import *

MPI_BINARY = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "lorvane-mpi")
MPIRUN = shutil.which("mpirun")
if not MPIRUN or not os.path.exists(MPI_BINARY):
    print("skip: needs mpirun and lorvane-mpi (Open MPI: libopenmpi-dev, openmpi-bin)")
    sys.exit(0)

LAUNCH = [MPIRUN, "--oversubscribe", "--bind-to", "none"] + (["--allow-run-as-root"] if os.geteuid() == 0 else [])
# In a sanitizer build the leak check would fail every rank on Open MPI's
# own memory at its end (in modules it has unloaded by then, which no
# suppression can name); the ranks inherit mpirun's environment.
os.environ["ASAN_OPTIONS"] = ":".join(o for o in (os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0") if o)


def mpirun(ranks, args, extra=(), **kw):
    return LAUNCH + list(extra) + ["-np", str(ranks), MPI_BINARY] + list(args)


def run_mpi(ranks, args, timeout=60, extra=()):
    return subprocess.run(mpirun(ranks, args, extra), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)


def report_of(output):
    """The report (from its s line on) and the o lines before it."""
    lines = output.splitlines()
    status = [i for i, l in enumerate(lines) if l.startswith("s ")]
    if len(status) != 1:
        return None, None, len(status)
    anytime = [int(l[2:]) for l in lines[:status[0]] if l.startswith("o ")]
    return "\n".join(lines[status[0]:]) + "\n", anytime, 1


def ranks_of(mpirun_pid):
    """{rank: pid} of the lorvane-mpi processes that mpirun started."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent != mpirun_pid:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = dict(kv.split(b"=", 1) for kv in f.read().split(b"\0") if b"=" in kv)
            if b"OMPI_COMM_WORLD_RANK" in env:
                found[int(env[b"OMPI_COMM_WORLD_RANK"])] = int(entry)
        except (OSError, ValueError, IndexError):
            pass
    return found


def wait_for_ranks(proc, ranks, timeout=30):
    """Waits until every rank holds SIGTERM blocked (a signal then goes to its
    poll loop, not to the default action); returns {rank: pid}."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        pids = ranks_of(proc.pid)
        blocked = 0
        for pid in pids.values():
            try:
                with open(f"/proc/{pid}/status") as f:
                    for line in f:
                        if line.startswith("SigBlk:") and int(line.split()[1], 16) & (1 << 14):
                            blocked += 1
            except OSError:
                pass
        if len(pids) == ranks and blocked == ranks:
            return pids
        time.sleep(0.005)
    return {}


def finish_run(proc, tag):
    """mpirun's output once it has ended, or (None, None) when it did not."""
    try:
        return proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        check(False, f"{tag}: mpirun did not end")
        return None, None


def run_all(function, cases, workers=3):
    """function(case) for every case, a few jobs at once (runs whose timing
    does not matter: the suite's time, not theirs)."""
    with ThreadPoolExecutor(workers) as pool:
        list(pool.map(function, cases))


rng = random.Random(5150)

# Small random instances against brute force: 2 and 4 ranks, with -c (a
# proof must come; with -l 0 from the SAT side alone, while the other ranks,
# which make no flip, have long ended) and with limits alone.
cases = []
for k in range(16):
    ranks = (2, 4)[k % 2]
    complete = k % 4 >= 2
    sat_alone = complete and k % 8 >= 6
    num_vars = rng.randint(1, 9)
    clauses = random_instance(rng, num_vars, rng.randint(1, 24), hard_frac=(0.0, 0.3, 0.6)[k % 3],
                              weighted=k % 3 != 0, max_len=3)
    if k % 5 == 0:
        clauses = [(None if w is None else rng.choice((w, (1 << 63) - 1)), lits) for w, lits in clauses]
    optimum = brute_force_optimum(num_vars, clauses)
    path = write_temp(to_text(clauses))
    args = ["-s", str(k), "-j", str(1 + k % 2)] + (["-c"] if complete else ["-t", "5", "-l", "300"]) + \
        (["-l", "0"] if sat_alone else [])
    cases.append((f"instance {k} ({ranks} ranks, {num_vars} vars, optimum {optimum}, {args})", ranks, args, path,
                  optimum, complete))


def run_small(case):
    tag, ranks, args, path, optimum, complete = case
    try:
        p = run_mpi(ranks, args + ["-a", path])
    except subprocess.TimeoutExpired:
        check(False, f"{tag}: did not end")
        return
    report, anytime, count = report_of(p.stdout)
    if not check(p.returncode == 0 and count == 1, f"{tag}: exit {p.returncode}, {count} reports {p.stderr[-300:]!r}"):
        return
    check_claims(tag, path, report, optimum, complete, anytime)
    os.unlink(path)


run_all(run_small, cases)

# Bench instances: short runs of 2 and 4 ranks verify.
bench = os.path.join(SHARED, "bench", "instances")
if os.path.isdir(bench):
    names = sorted(n for n in os.listdir(bench) if n.endswith(".wcnf.xz"))

    def run_bench(case):
        i, name = case
        path = os.path.join(bench, name)
        ranks = (2, 4)[i % 2]
        args = ["-j", "2", "-T", "2", "-s", "3"] + (["-c"] if i % 2 else [])
        p = run_mpi(ranks, args + [path])
        report, _, count = report_of(p.stdout)
        ok, msg = verify(path, report or "", allow_no_model=True)
        check(p.returncode == 0 and count == 1 and ok, f"{name} ({ranks} ranks {args}): {msg} {p.stderr[-300:]!r}")

    run_all(run_bench, list(enumerate(names[:: max(1, len(names) // 4)])), workers=2)
else:
    print("skip: the bench instances need ../shared")

# SIGTERM to mpirun at a random moment, from the ranks' start on: one whole
# report. The large instance's report (100000 digits) is longer than what
# mpirun passes on once it is told to end.
small = write_temp(to_text(planted_instance(random.Random(7), 3000, 14000, 0.3)))
large = write_temp(to_text(planted_instance(random.Random(8), 100000, 300000, 0.3)))
for k in range(8):
    path = large if k % 4 == 3 else small
    args = ["-j", "2", "-s", str(k)] + (["-c"] if k % 2 else []) + (["-a"] if k % 3 else []) + [path]
    ranks = (2, 4)[k % 2]
    proc = subprocess.Popen(mpirun(ranks, args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    pids = wait_for_ranks(proc, ranks)
    check(bool(pids), f"signal {k}: the ranks did not start")
    time.sleep(rng.uniform(0.0, 1.5))
    proc.send_signal(signal.SIGTERM)
    out, err = finish_run(proc, f"signal {k} {args}")
    if out is None:
        continue
    report, anytime, count = report_of(out)
    if not check(count == 1, f"signal {k} ({ranks} ranks {args}): {count} reports {err[-300:]!r}"):
        continue
    ok, msg = verify(path, report, allow_no_model=True)
    check(ok, f"signal {k} ({ranks} ranks {args}): {msg}")
    if report.startswith("s UNKNOWN\no"):
        check(not anytime or anytime[-1] == reported_cost(report), f"signal {k}: anytime {anytime[-3:]}")

# A rank killed with SIGKILL mid-run. With --enable-recovery the others go
# on to the time limit and mpirun exits 0; without it mpirun ends the job at
# once (status 137), and rank 0 reports on the SIGTERM it gets.
for k, extra in enumerate((["--enable-recovery"], [], ["--enable-recovery"])):
    ranks = 3
    proc = subprocess.Popen(mpirun(ranks, ["-j", "2", "-T", "3", "-s", str(k), "-a", small], extra),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    pids = wait_for_ranks(proc, ranks)
    # Mid-run: once rank 0 holds a result (its first "o" line).
    first = proc.stdout.readline()
    time.sleep(rng.uniform(0.0, 1.0))
    victim = 1 + k % 2
    if check(victim in pids, f"kill {k}: rank {victim} not found"):
        os.kill(pids[victim], signal.SIGKILL)
    out, err = finish_run(proc, f"kill {k} {extra}")
    if out is None:
        continue
    out = first + out
    report, anytime, count = report_of(out)
    tag = f"kill {k} {extra}"
    if not check(count == 1, f"{tag}: {count} reports {err[-300:]!r}"):
        continue
    ok, msg = verify(small, report)
    check(ok, f"{tag}: {msg}")
    if extra:
        check(proc.returncode == 0, f"{tag}: mpirun exit {proc.returncode}")
# Merged output, as a shell or SLURM's --output without --error gives it:
# mpirun's stdout and stderr one file, and a command after it. The report
# must stay whole and first come before what was written after it, on a
# signal (rank 0 writes then beside mpirun's own forwarding) and at the end.
def merged_run(args, ranks, delay=None, extra=()):
    """mpirun with stdout and stderr on one file description, then "after"
    written through it as a shell's next command would; SIGTERM delay s
    after every rank has started (signals blocked). (status, text)"""
    out_path = write_temp("")
    with open(out_path, "w") as f:
        proc = subprocess.Popen(mpirun(ranks, args, extra), stdin=subprocess.DEVNULL, stdout=f,
                                stderr=subprocess.STDOUT)
        if delay is not None:
            check(bool(wait_for_ranks(proc, ranks)), f"{args}: the ranks did not start")
            time.sleep(delay)
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.write(f.fileno(), b"after\n")
    with open(out_path, errors="replace") as f:
        text = f.read()
    os.unlink(out_path)
    return proc.returncode, text


def check_merged(tag, path, text, allow_unknown):
    report, _, count = report_of(text)
    if not check(count == 1, f"{tag}: {count} reports in {text[:300]!r}"):
        return
    check(text.rstrip("\n").endswith("after"), f"{tag}: the last line is not the shell's: {text[-200:]!r}")
    # The report ends at its v line (or its s line): what follows is the
    # others' output and the shell's.
    lines = report.splitlines()
    whole = "\n".join(lines[:3 if len(lines) > 1 and lines[1].startswith("o ") else 1]) + "\n"
    if allow_unknown and whole == "s UNKNOWN\n":
        return
    ok, msg = verify(path, whole, allow_no_model=allow_unknown)
    check(ok, f"{tag}: {msg}")


storm_small = write_temp(to_text(planted_instance(random.Random(9), 3000, 14000, 0.3)))
storm_large = write_temp(to_text(planted_instance(random.Random(10), 100000, 300000, 0.3)))
_, text = merged_run(["-j", "1", "-T", "1", "-s", "1", storm_large], 2)
check_merged("merged output, -T 1", storm_large, text, False)

# A SIGTERM storm with merged output: at random moments from mpirun's start
# (the first ones within 50 ms, before any rank has read anything), every
# report whole and right, or "s UNKNOWN" before anything was found.
for k in range(14):
    path = storm_large if k % 2 else storm_small
    delay = (0.0, 0.03)[k] if k < 2 else rng.uniform(0.0, 1.5)  # from the ranks' start
    args = ["-j", "1", "-s", str(k)] + (["-c"] if k % 3 == 2 else []) + [path]
    _, text = merged_run(args, (2, 4)[k % 2], delay=delay)
    check_merged(f"storm {k} (SIGTERM at {delay:.3f} s, {args[:-1]})", path, text, True)

# Runs limited by -t or -l end with exit 0 (assignments above the eager
# limit are still on their way when the searches end). -l alone sets no
# end, as in lorvane: the tries go on.
def check_limited(tag, p, path):
    report, _, count = report_of(p.stdout)
    check(p.returncode == 0 and count == 1, f"{tag}: exit {p.returncode}, {count} reports {p.stderr[-300:]!r}")
    if count == 1:
        ok, msg = verify(path, report)
        check(ok, f"{tag}: {msg}")


def run_limited(k):
    args = ["-j", "1", "-s", str(k)] + ["-t", "2"] + (["-l", str(2000000)] if k % 2 else []) + [storm_large]
    try:
        check_limited(f"limited {k} {args[:-1]}", run_mpi(4, args), storm_large)
    except subprocess.TimeoutExpired:
        check(False, f"limited {k}: did not end")


run_all(run_limited, range(4), workers=2)

# Rank 0's search outlasts the others' (its -T against their tiny limits):
# they wait for its word to stop, however long, instead of failing the job
# a few seconds after their own end.
try:
    p = subprocess.run(LAUNCH + ["-np", "1", MPI_BINARY, "-j", "1", "-s", "1", "-T", "6", storm_small, ":", "-np", "2",
                                 MPI_BINARY, "-j", "1", "-s", "1", "-t", "1", "-l", "1000", storm_small],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    check_limited("rank 0 ends last", p, storm_small)
except subprocess.TimeoutExpired:
    check(False, "rank 0 ends last: did not end")

# A report that cannot be written fails the job, at the end and after -T
# with -c (where rank 0 may report before its SAT side has stopped).
for args in (["-t", "1"], ["-c", "-T", "1"]):
    with open("/dev/full", "w") as full:
        p = subprocess.run(mpirun(2, ["-j", "1", "-s", "1"] + args + [storm_large]), stdin=subprocess.DEVNULL,
                           stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
    check(p.returncode == 1 and "Failed to write result" in p.stderr,
          f"> /dev/full {args}: exit {p.returncode} {p.stderr[-300:]!r}")

# Rank 0 killed under --enable-recovery, without a time limit: no report can
# come and mpirun exits 0 whatever the ranks do, but the others must end
# soon (they hear nothing from rank 0) and say why, not run on for ever.
proc = subprocess.Popen(mpirun(3, ["-j", "1", "-s", "1", storm_small], ["--enable-recovery"]),
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
pids = wait_for_ranks(proc, 3)
time.sleep(0.5)
if check(0 in pids, "dead rank 0: rank 0 not found"):
    os.kill(pids[0], signal.SIGKILL)
    killed = time.monotonic()
    out, err = finish_run(proc, "dead rank 0")
    if out is not None:
        check(err.count("no word from rank 0") == 2, f"dead rank 0: {err[-400:]!r}")
        check(time.monotonic() - killed < 20, f"dead rank 0: ended {time.monotonic() - killed:.1f} s after")

# A rank that read another instance of the same width is ignored: its
# cost-0 assignment falsifies a hard clause of rank 0's, whose optimum is 200.
own = write_temp("h 1 2 0\nh 1 -2 0\n200 -1 0\n1 2 0\n")
other = write_temp("5 -1 0\n5 -2 0\n")
p = subprocess.run(LAUNCH + ["-np", "1", MPI_BINARY, "-j", "1", "-s", "1", "-T", "2", own, ":", "-np", "1",
                             MPI_BINARY, "-j", "1", "-s", "1", "-T", "2", other],
                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
report, _, count = report_of(p.stdout)
if check(p.returncode == 0 and count == 1, f"another instance: exit {p.returncode}, {count} reports {p.stderr!r}"):
    check_claims("another instance", own, report, 200, False, [])
    check(reported_cost(report) == 200, f"another instance: {report!r}")
check("ignoring rank 1" in p.stderr, f"another instance: no word of it {p.stderr!r}")
for path in (own, other, storm_small, storm_large):
    os.unlink(path)

os.unlink(small)
os.unlink(large)

finish()
