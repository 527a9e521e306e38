"""Reports on SIGINT and SIGTERM: always one whole stored result, whatever
the moment the signal arrives."""
import os
import random
import signal
import subprocess
import time

from lorvane_e2e import *

rng = random.Random(7)


def stop_after(args, delay, sig=signal.SIGTERM):
    p = subprocess.Popen([BINARY] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for_handlers(p.pid)
    time.sleep(delay)
    p.send_signal(sig)
    out, err = p.communicate(timeout=60)
    return p.returncode, out, err


# A weighted instance with many variables, so that stores copy long assignments.
clauses = planted_instance(rng, 3000, 12000, 0.2, max_weight=1000)
inst = write_temp(to_text(clauses))

# Signals at many moments once the handlers are installed: while reading, in
# the hard phase, between
# and during stores. Each report must verify: whole v line, o = its cost.
models = 0
delays = [0.0, 0.002] + [rng.uniform(0.01, 0.6) for _ in range(25 if LONG else 12)]
for i, delay in enumerate(delays):
    sig = signal.SIGINT if i % 2 else signal.SIGTERM
    rc, out, err = stop_after([inst], delay, sig)
    check(rc == 0, f"exit status {rc} after signal at {delay:.3f}s: {err}")
    lines = out.splitlines()
    check(len([l for l in lines if l.startswith("s ")]) == 1, f"one s line at {delay:.3f}s: {lines[:3]}")
    if any(l.startswith("v ") for l in lines):
        models += 1
        ok, msg = verify(inst, out)
        check(ok, f"report at {delay:.3f}s: {msg}")
    else:
        check(out == "s UNKNOWN\n", f"report without model at {delay:.3f}s: {out[:80]!r}")

check(models >= len(delays) // 3, f"many signals came after a first store: {models} of {len(delays)}")

# SIGINT while a large instance is still being read: "s UNKNOWN" alone.
big = write_temp("".join(f"1 {i} {-(i + 1)} {i + 2} 0\n" for i in range(1, 600000)))
rc, out, err = stop_after([big], 0.05, signal.SIGINT)
check(rc == 0 and (out == "s UNKNOWN\n" or verify(big, out)[0]), f"SIGINT during read: {rc} {out[:60]!r}")
os.unlink(big)

# Signals once the search has ended and main reports: still one report.
sat = write_temp("h 1 2 0\n3 -1 0\n")
for _ in range(5):
    p = subprocess.Popen([BINARY, "-t", "1", sat], stdout=subprocess.PIPE, text=True)
    try:
        p.send_signal(signal.SIGTERM)
    except ProcessLookupError:
        pass
    out, _ = p.communicate(timeout=30)
    check(out.count("s ") <= 1, f"one report only: {out!r}")

finish()
