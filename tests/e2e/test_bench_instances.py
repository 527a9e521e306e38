"""Every shared benchmark instance: run for a while, stop with SIGTERM, and
verify the report with the independent checker. No wrong answer, crash or
missing report. LORVANE_LONG=1 runs longer."""
import concurrent.futures
import glob
import lzma
import os
import shutil
import signal
import subprocess
import tempfile

from lorvane_e2e import *

seconds = 5 if LONG else 2
instances = sorted(glob.glob(os.path.join(SHARED, "bench", "instances", "*.wcnf.xz")))
if not instances:
    print(f"skipped: no benchmark instances in {os.path.join(SHARED, 'bench', 'instances')} (../shared is absent)")
    finish()
known = {}
with open(os.path.join(SHARED, "bench", "known_costs.tsv")) as f:
    for line in f.read().splitlines()[1:]:
        name, cost, optimal = line.split("\t")[:3]
        known[name] = (int(cost), optimal == "yes")
work = tempfile.mkdtemp(prefix="lorvane-bench-")


def solve(xz_path):
    name = os.path.basename(xz_path)
    plain = os.path.join(work, name[:-3])
    with lzma.open(xz_path, "rb") as src, open(plain, "wb") as dst:
        shutil.copyfileobj(src, dst)
    p = subprocess.Popen([BINARY, plain], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = p.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=120)
    os.unlink(plain)
    return name, p.returncode, out, err


with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for name, rc, out, err in pool.map(solve, instances):
        if not check(rc == 0, f"{name}: exit {rc}, stderr {err[:200]!r}"):
            continue
        optimum = known[name][0] if name in known and known[name][1] else None
        ok, msg = verify(os.path.join(SHARED, "bench", "instances", name), out, optimum=optimum, allow_no_model=True)
        check(ok, f"{name}: {msg}")
        print(f"{name}: {msg}", flush=True)
shutil.rmtree(work)
finish()
