"""Figures of the Python module (printed, never asserted):
  1. adding 10^6 clauses from Python lists (extend, per-clause calls) against
     reading the same instance from its file;
  2. the same seed and limits from Python and from the command line: cost,
     assignment and time of each;
  3. one solve against two solves in two threads at once.

usage: PYTHONPATH=build-C/python /usr/bin/python3 python/bench.py BINARY [INSTANCE ...]
"""
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

import lorvane


def timed(f):
    start = time.perf_counter()
    value = f()
    return time.perf_counter() - start, value


def adding(num_clauses=10**6, num_vars=200000):
    rng = random.Random(1)
    start = time.perf_counter()
    hard = [[rng.choice((v, -v)) for v in rng.sample(range(1, num_vars + 1), 3)] for _ in range(num_clauses // 2)]
    soft = [[rng.choice((v, -v)) for v in rng.sample(range(1, num_vars + 1), 2)] for _ in range(num_clauses // 2)]
    weights = [rng.randint(1, 1000) for _ in soft]
    t_make = time.perf_counter() - start
    fd, path = tempfile.mkstemp(suffix=".wcnf")
    with os.fdopen(fd, "w") as f:
        f.writelines("h %d %d %d 0\n" % tuple(c) for c in hard)
        f.writelines("%d %d %d 0\n" % (w, c[0], c[1]) for w, c in zip(weights, soft))
    literals = sum(map(len, hard)) + sum(map(len, soft))
    print(f"== adding {num_clauses} clauses ({literals} literals, {num_vars} variables); "
          f"making the lists in Python took {t_make:.2f} s")

    def with_extend():
        s = lorvane.Solver(seed=1)
        s.extend(hard)
        s.extend(soft, weights)
        return s

    def with_calls():
        s = lorvane.Solver(seed=1)
        for c in hard:
            s.add_hard(c)
        for c, w in zip(soft, weights):
            s.add_soft(c, w)
        return s

    def with_read():
        s = lorvane.Solver(seed=1)
        s.read(path)
        return s

    class WCNF:
        pass
    w = WCNF()
    w.hard, w.soft, w.wght = hard, soft, weights
    rows = [("extend(hard); extend(soft, weights)", with_extend), ("add_hard / add_soft per clause", with_calls),
            ("Solver.from_wcnf(obj)", lambda: lorvane.Solver.from_wcnf(w, seed=1)), ("read(file)", with_read)]
    for name, f in rows:
        best = min(timed(f)[0] for _ in range(3))
        print(f"  {name:40s} {best:6.3f} s")
    # All four hold the same instance: the same seed gives the same result.
    results = {(r.cost, tuple(r.model)) for r in (f().solve(max_tries=1, max_flips=10000) for _, f in rows)}
    print(f"  same result from all four: {len(results) == 1}")
    os.unlink(path)


def against_cli(binary, paths, seed=1, tries=2, flips=200000):
    print(f"== the same seed and limits (-s {seed} -t {tries} -l {flips}) from Python and from {binary}")
    for path in paths:
        for complete in (False, True):
            args = [binary, "-s", str(seed), "-t", str(tries), "-l", str(flips)] + (["-c"] if complete else [])
            t_cli, p = timed(lambda: subprocess.run(args + [path], capture_output=True, text=True))
            lines = p.stdout.splitlines()
            costs = [int(l.split()[1]) for l in lines if l.startswith("o ")]
            model = next((l[2:] for l in lines if l.startswith("v ")), None)

            def python():
                s = lorvane.Solver(complete=complete, seed=seed)
                s.read(path)
                return s.solve(max_tries=tries, max_flips=flips)
            t_py, r = timed(python)
            digits = None if r.model is None else "".join("1" if l > 0 else "0" for l in r.model)
            same = (costs[-1] if costs else None) == r.cost and model == digits
            print(f"  {os.path.basename(path)[:40]:40s} {'-c' if complete else '  '} cli cost {costs[-1] if costs else None}"
                  f" {t_cli:6.2f} s, python cost {r.cost} {t_py:6.2f} s, same cost and assignment: {same}")


def threads(paths, seconds=3):
    print(f"== one solve against two at once in two threads (max_tries=1, flips for about {seconds} s)")
    s = lorvane.Solver(complete=False, seed=1)
    s.read(paths[0])
    # Flips for about `seconds` on one thread.
    probe = s.solve(max_tries=1, max_flips=10**6)
    flips = max(int(10**6 * seconds / max(probe.stats["seconds"], 1e-3)), 1000)

    def one(seed, out):
        t = lorvane.Solver(complete=False, seed=seed)
        t.read(paths[0])
        out[seed] = t.solve(max_tries=1, max_flips=flips).stats["seconds"]
    alone = {}
    t_one, _ = timed(lambda: one(1, alone))
    both, both2 = {}, {}
    # The same seed in both: the same work twice.
    ths = [threading.Thread(target=one, args=(1, out)) for out in (both, both2)]
    start = time.perf_counter()
    for t in ths:
        t.start()
    for t in ths:
        t.join()
    t_two = time.perf_counter() - start
    print(f"  one: {t_one:.2f} s wall (solve {alone[1]:.2f} s); two at once: {t_two:.2f} s wall "
          f"(solves {both[1]:.2f} s and {both2[1]:.2f} s): {2 * t_one / t_two:.2f}x the work per second of one")


if __name__ == "__main__":
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/lorvane"
    paths = sys.argv[2:]
    adding()
    if paths:
        threads(paths)
        against_cli(binary, paths)
