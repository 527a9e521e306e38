"""The module against the command line: the same instance, seed and limits
give the same cost and assignment. And a pip install of the source tree
(LORVANE_PIP_TEST=1, since it compiles the library once more)."""
import os
import random
import subprocess
import sys

import pytest

import lorvane
from support import random_instance

BINARY = os.environ.get("LORVANE_BINARY")
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def cli_answer(args):
    p = subprocess.run([BINARY] + args, capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr
    costs = [int(l.split()[1]) for l in p.stdout.splitlines() if l.startswith("o ")]
    model = [l[2:] for l in p.stdout.splitlines() if l.startswith("v ")]
    return (costs[-1] if costs else None), (model[0] if model else None)


def digits(result):
    return "".join("1" if l > 0 else "0" for l in result.model)


@pytest.mark.skipif(not BINARY, reason="LORVANE_BINARY (the command line's binary) is not set")
@pytest.mark.parametrize("complete", [False, True])
def test_same_seed_and_limits_as_the_command_line(tmp_path, complete):
    rng = random.Random(11)
    hard, soft = random_instance(rng, 300, 300, 1200, max_weight=2**62)
    # Feasible: every hard clause holds under a hidden assignment.
    hidden = [None] + [rng.random() < 0.5 for _ in range(300)]
    hard = [c if any(hidden[abs(l)] == (l > 0) for l in c) else [-c[0]] + c[1:] for c in hard]
    path = tmp_path / "i.wcnf"
    path.write_text("".join(["h " + " ".join(map(str, c)) + " 0\n" for c in hard] +
                            [f"{w} " + " ".join(map(str, c)) + " 0\n" for w, c in soft]))
    for seed in (1, 12345):
        args = ["-s", str(seed), "-t", "3", "-l", "20000"] + (["-c"] if complete else []) + [str(path)]
        cost, model = cli_answer(args)
        s = lorvane.Solver(complete=complete, seed=seed)
        s.read(path)
        r = s.solve(max_tries=3, max_flips=20000)
        assert cost is not None and r.cost == cost and digits(r) == model


@pytest.mark.skipif(os.environ.get("LORVANE_PIP_TEST", "") in ("", "0"), reason="set LORVANE_PIP_TEST=1")
def test_pip_install_from_the_source_tree(tmp_path):
    target = tmp_path / "site"
    p = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                        "--target", str(target), ROOT], capture_output=True, text=True, timeout=1200)
    assert p.returncode == 0, p.stdout + p.stderr
    env = dict(os.environ, PYTHONPATH=str(target))
    code = "import lorvane; s = lorvane.Solver(seed=1); s.add_soft([1], 2**63 - 1); s.add_hard([-1]); " \
           "r = s.solve(); print(lorvane.__file__, r.status.name, r.cost)"
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    path, status, cost = p.stdout.split()
    assert path.startswith(str(target)) and status == "OPTIMUM" and int(cost) == 2**63 - 1
