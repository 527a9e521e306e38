"""SIGINT and SIGTERM at random moments of -c runs on benchmark instances:
while CaDiCaL loads or solves, between slices and during stores of either
side, the report is one whole stored result that verifies. Skipped without
../shared."""
import concurrent.futures
import glob
import lzma
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time

from lorvane_e2e import *

NAMES = ["uuf50-0101.p.wcnf.xz", "ItalyInstance1.xml.wcnf.xz", "C168_FW_SZ_41.w.wcnf.xz",
         "BrazilInstance1.xml.wcnf.xz", "KSEM09-100.p.wcnf.xz", "f49-DC_TotalLoss.seq-A-2-2-EDCBAir.wcnf.xz",
         "brock200_1.clq.wcnf.xz", "WCNF_pathways_p02.wcnf.xz"]
folder = os.path.join(SHARED, "bench", "instances")
present = [n for n in NAMES if os.path.exists(os.path.join(folder, n))]
if not present:
    print("no shared benchmark instances found; nothing to run")
    finish()
work = tempfile.mkdtemp(prefix="lorvane-complete-signals-")
plain = {}
for name in present:
    plain[name] = os.path.join(work, name[:-3])
    with lzma.open(os.path.join(folder, name), "rb") as src, open(plain[name], "wb") as dst:
        shutil.copyfileobj(src, dst)

rng = random.Random(41)
runs = [(rng.choice(present), rng.uniform(0.0, 1.5), rng.choice((signal.SIGINT, signal.SIGTERM)), rng.random() < 0.5)
        for _ in range(48 if LONG else 20)]


def one(entry):
    name, delay, sig, anytime = entry
    args = [BINARY, "-c"] + (["-a"] if anytime else []) + [plain[name]]
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for_handlers(p.pid)
    time.sleep(delay)
    try:
        p.send_signal(sig)
    except ProcessLookupError:
        pass
    out, err = p.communicate(timeout=120)
    return entry, p.returncode, out, err


with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    for (name, delay, sig, anytime), rc, out, err in pool.map(one, runs):
        tag = f"{name} -c{' -a' if anytime else ''}, signal {int(sig)} at {delay:.3f}s"
        check(rc == 0, f"{tag}: exit {rc} {err[:200]!r}")
        lines = out.splitlines()
        check(len([l for l in lines if l.startswith("s ")]) == 1, f"{tag}: one s line: {lines[:3]}")
        ok, msg = verify(plain[name], out, allow_no_model=True)
        check(ok, f"{tag}: {msg}")
        print(f"{tag}: {msg}", flush=True)
shutil.rmtree(work)
finish()
