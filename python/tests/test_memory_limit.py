"""A solve with several threads under an address-space limit answers with a
model or raises MemoryError: never an empty RuntimeError, a
model-less UNKNOWN on an all-soft instance, or a dead interpreter. Each
margin runs in a child interpreter, so that a crash fails the test."""
import os
import subprocess
import sys

import pytest

CHILD = r"""
import random, resource, sys
import lorvane
from support import check_result

rng = random.Random(1)
soft = [(rng.randint(1, 9), [rng.choice((1, -1)) * rng.randint(1, 80) for _ in range(3)]) for _ in range(300)]
s = lorvane.Solver(complete=bool(int(sys.argv[2])), seed=1, threads=4)
for w, c in soft:
    s.add_soft(c, weight=w)
use = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (use + (int(sys.argv[1]) << 10), resource.RLIM_INFINITY))
try:
    r = s.solve(max_tries=20)
except MemoryError:
    # (Python's own allocations may fail too: their MemoryError has no message.)
    print("memory")
else:
    assert r.status in (lorvane.Status.SATISFIABLE, lorvane.Status.OPTIMUM), r.status
    assert r.model is not None and r.cost == sum(w for w, c in soft if not any((l > 0) == (r.value(abs(l))) for l in c))
    print("answered")
"""


@pytest.mark.skipif("address" in os.environ.get("LD_PRELOAD", "") or sys.platform != "linux",
                    reason="needs Linux and no sanitizer runtime")
@pytest.mark.parametrize("complete", [0, 1])
def test_a_solve_under_a_memory_limit_answers_or_raises_memory_error(complete):
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))
    seen = set()
    for margin_kib in range(0, 24576, 1024):
        p = subprocess.run([sys.executable, "-c", CHILD, str(margin_kib), str(complete)], env=env,
                           capture_output=True, text=True, timeout=120)
        assert p.returncode == 0, f"margin {margin_kib} KiB: exit {p.returncode}: {p.stderr[-500:]}"
        seen.add(p.stdout.strip())
    assert "answered" in seen
