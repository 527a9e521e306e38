"""The tiny instances of tests/cnf: each NAME.wcnf sits beside NAME.expected,
which holds the expected status line and, for a feasible instance, the optimum
("s UNKNOWN 6"). The solver must print that status and reach that cost."""
import glob
import os

from lorvane_e2e import *

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cnf")
for path in sorted(glob.glob(os.path.join(here, "*.wcnf"))):
    name = os.path.basename(path)
    with open(path[:-5] + ".expected") as f:
        expected = f.read().split()
    status = " ".join(expected[:-1]) if expected[-1].isdigit() else " ".join(expected)
    optimum = int(expected[-1]) if expected[-1].isdigit() else None
    p = run(["-s", "1", "-t", "20", "-l", "5000", path], timeout=120)
    if not check(p.returncode == 0, f"{name}: exit {p.returncode} {p.stderr}"):
        continue
    check(p.stdout.startswith(status + "\n"), f"{name}: expected {status!r}, got {p.stdout[:40]!r}")
    if optimum is not None:
        ok, msg = verify(path, p.stdout, optimum=optimum)
        check(ok and reported_cost(p.stdout) == optimum, f"{name}: {msg}")
finish()
