"""Solves against brute force: exact costs, models that satisfy every hard
clause, OPTIMUM only at the optimum, UNSATISFIABLE only when infeasible;
exact big costs; incremental solves, assumptions, files and PySAT-like
objects."""
import gzip
import lzma
import math
import random

import pytest

import lorvane
from support import MAX_WEIGHT, brute_force, check_result, cost_of, make_solver, random_instance, satisfied

S = lorvane.Status


def cases(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        n = rng.randint(1, 9)
        hard, soft = random_instance(rng, n, rng.randint(0, 2 * n), rng.randint(0, 3 * n),
                                     max_weight=rng.choice([1, 10, MAX_WEIGHT]))
        yield n, hard, soft


def test_complete_proves_every_optimum_and_infeasibility():
    seen = set()
    for i, (n, hard, soft) in enumerate(cases(150, 1)):
        optimum = brute_force(n, hard, soft)
        r = make_solver(hard, soft, complete=True, seed=i).solve()
        check_result(r, max([abs(l) for c in hard + [c for _, c in soft] for l in c], default=0), hard, soft, optimum)
        expected = S.UNSATISFIABLE if optimum is None else S.OPTIMUM
        assert r.status == expected, (hard, soft, optimum, r)
        if r.status == S.OPTIMUM:
            assert r.lower_bound <= r.cost
        seen.add(r.status)
    assert seen == {S.OPTIMUM, S.UNSATISFIABLE}


def test_local_search_alone_within_limits():
    seen = set()
    for i, (n, hard, soft) in enumerate(cases(150, 2)):
        optimum = brute_force(n, hard, soft)
        r = make_solver(hard, soft, complete=False, seed=i).solve(max_tries=2, max_flips=300)
        num_vars = max([abs(l) for c in hard + [c for _, c in soft] for l in c], default=0)
        check_result(r, num_vars, hard, soft, optimum)
        # Without the companion nothing but cost 0 is proven.
        if r.status == S.OPTIMUM:
            assert r.cost == 0
        if optimum is None:
            assert r.status in (S.UNKNOWN, S.UNSATISFIABLE)
        seen.add(r.status)
    assert S.SATISFIABLE in seen and S.OPTIMUM in seen


def test_empty_hard_clause_is_unsatisfiable_and_empty_soft_clause_costs_its_weight():
    for complete in (True, False):
        s = lorvane.Solver(complete=complete, seed=1)
        s.add_soft([], 7)
        s.add_soft([1], 2)
        r = s.solve(max_tries=1)
        assert r.cost == 7 and r.model == [1]
        s.add_hard([])
        assert s.solve(max_tries=1).status == S.UNSATISFIABLE


def test_exact_costs_above_two_to_the_64():
    # Three heaviest soft clauses falsified by force: 3 * (2^63 - 1) > 2^64.
    hard = [[-1], [-2], [-3], [4, 5]]
    soft = [(MAX_WEIGHT, [1]), (MAX_WEIGHT, [2]), (MAX_WEIGHT, [3]), (MAX_WEIGHT, [-4]), (1, [-5])]
    optimum = 3 * MAX_WEIGHT + 1
    assert optimum > 2**64
    r = make_solver(hard, soft, complete=True, seed=3).solve()
    assert r.status == S.OPTIMUM and r.cost == optimum and type(r.cost) is int
    assert r.model == [-1, -2, -3, -4, 5]
    assert r.lower_bound <= optimum
    r = make_solver(hard, soft, complete=False, seed=3).solve(max_tries=3)
    assert r.status == S.SATISFIABLE and r.cost == optimum


def test_incremental_solves_see_every_clause_added():
    # Each solve's model is forbidden by a new hard clause, until none is left.
    rng = random.Random(4)
    n = 4
    hard, soft = random_instance(rng, n, 2, 10)
    hard.append(list(range(1, n + 1)))  # every variable mentioned
    s = make_solver(hard, soft, complete=True, seed=4)
    costs = []
    for _ in range(2**n + 1):
        optimum = brute_force(n, hard, soft)
        r = s.solve()
        check_result(r, n, hard, soft, optimum)
        if r.status == S.UNSATISFIABLE:
            break
        assert r.status == S.OPTIMUM
        costs.append(r.cost)
        block = [-l for l in r.model]
        s.add_hard(block)
        hard.append(block)
    assert r.status == S.UNSATISFIABLE and len(costs) >= 3 and costs == sorted(costs)


def test_assumptions_hold_for_one_solve_only():
    rng = random.Random(5)
    for i in range(30):
        n = 7
        hard, soft = random_instance(rng, n, 3, 15)
        hard.append(list(range(1, n + 1)))
        assumed = [v if rng.random() < 0.5 else -v for v in rng.sample(range(1, n + 1), 2)]
        s = make_solver(hard, soft, complete=True, seed=i)
        r = s.solve(assumptions=assumed)
        with_units = hard + [[l] for l in assumed]
        optimum = brute_force(n, with_units, soft)
        check_result(r, n, with_units, soft, optimum)
        assert r.status == (S.UNSATISFIABLE if optimum is None else S.OPTIMUM)
        r = s.solve()
        check_result(r, n, hard, soft, brute_force(n, hard, soft))


def test_same_seed_and_limits_same_result():
    rng = random.Random(6)
    hard, soft = random_instance(rng, 200, 150, 600, max_weight=1000)
    for complete in (False, True):
        results = [make_solver(hard, soft, complete=complete, seed=99).solve(max_tries=3, max_flips=5000)
                   for _ in range(2)]
        assert results[0].cost == results[1].cost and results[0].model == results[1].model


def wcnf_text(hard, soft):
    return "".join(["c a comment\n"] + ["h " + " ".join(map(str, c)) + " 0\n" for c in hard] +
                   [f"{w} " + " ".join(map(str, c)) + " 0\n" for w, c in soft])


def test_read_plain_compressed_and_old_format(tmp_path):
    rng = random.Random(7)
    n = 8
    hard, soft = random_instance(rng, n, 5, 20, max_weight=2**40)
    hard.append(list(range(1, n + 1)))
    optimum = brute_force(n, hard, soft)
    text = wcnf_text(hard, soft)
    (tmp_path / "plain.wcnf").write_text(text)
    (tmp_path / "z.wcnf.gz").write_bytes(gzip.compress(text.encode()))
    (tmp_path / "z.wcnf.xz").write_bytes(lzma.compress(text.encode()))
    top = sum(w for w, _ in soft) + 1
    old = f"p wcnf {n} {len(hard) + len(soft)} {top}\n" + "".join(
        [f"{top} " + " ".join(map(str, c)) + " 0\n" for c in hard] +
        [f"{w} " + " ".join(map(str, c)) + " 0\n" for w, c in soft])
    (tmp_path / "old.wcnf").write_text(old)
    for name, old_format in [("plain.wcnf", False), ("z.wcnf.gz", False), ("z.wcnf.xz", False), ("old.wcnf", True)]:
        s = lorvane.Solver(seed=1)
        s.read(tmp_path / name, old_format=old_format)  # a PathLike
        assert s.num_variables == n
        r = s.solve()
        check_result(r, n, hard, soft, optimum)
        assert r.status == S.OPTIMUM
    # Clauses read and clauses added make one instance.
    s = lorvane.Solver(seed=1)
    s.read(str(tmp_path / "plain.wcnf"))
    s.add_hard([-1])
    r = s.solve()
    assert r.cost == brute_force(n, hard + [[-1]], soft)


class FakeWCNF:
    """What PySAT's WCNF holds, without PySAT."""
    def __init__(self, hard, soft):
        self.hard = hard
        self.soft = [c for _, c in soft]
        self.wght = [w for w, _ in soft]


def test_from_wcnf():
    rng = random.Random(8)
    n = 9
    hard, soft = random_instance(rng, n, 6, 25, max_weight=MAX_WEIGHT)
    hard.append(list(range(1, n + 1)))
    s = lorvane.Solver.from_wcnf(FakeWCNF(hard, soft), seed=2)
    r = s.solve()
    check_result(r, n, hard, soft, brute_force(n, hard, soft))
    assert r.status == S.OPTIMUM
    # Tuples, generators and numpy-like integers (anything with __index__).
    class Index:
        def __init__(self, v):
            self.v = v

        def __index__(self):
            return self.v
    s = lorvane.Solver(seed=2)
    s.extend(tuple(Index(l) for l in c) for c in hard)
    for w, c in soft:
        s.add_soft(iter(c), Index(w))
    assert s.solve().cost == r.cost


def test_results_stay_as_they_were():
    s = lorvane.Solver(seed=1)
    s.add_soft([1], 5)
    first = s.solve()
    s.add_hard([-1])
    second = s.solve()
    assert (first.cost, first.model, first.value(1)) == (0, [1], True)
    assert (second.cost, second.model, second.value(1)) == (5, [-1], False)
    assert set(second.stats) >= {"tries", "flips", "seconds", "best_seconds", "sat_calls", "cores"}
    assert "OPTIMUM" in repr(second)


def test_local_search_without_limits_stops_at_its_default_time_limit():
    # Cost 0 ends the search at once; above 0 it ends at LOCAL_SEARCH_TIME_LIMIT.
    s = lorvane.Solver(complete=False, seed=1)
    s.add_soft([1])
    assert s.solve().status == S.OPTIMUM
    s.add_soft([-1], 2)
    r = s.solve()
    assert r.status == S.SATISFIABLE and r.cost == 1
    assert r.stats["seconds"] >= lorvane.LOCAL_SEARCH_TIME_LIMIT * 0.9


def test_threads_keyword():
    rng = random.Random(9)
    n = 9
    hard, soft = random_instance(rng, n, 6, 25)
    hard.append(list(range(1, n + 1)))
    optimum = brute_force(n, hard, soft)
    r = make_solver(hard, soft, seed=1, threads=1).solve()
    check_result(r, n, hard, soft, optimum)
    # More workers, where the library has them; otherwise its refusal.
    for complete in (True, False):
        try:
            s = make_solver(hard, soft, complete=complete, seed=1, threads=2)
        except ValueError as e:
            assert "thread" in str(e)
            continue
        r = s.solve(time_limit=None if complete else 1)
        check_result(r, n, hard, soft, optimum)


def test_from_wcnf_counts_the_declared_variables():
    class W:  # PySAT's WCNF: nv may exceed the clauses' largest variable
        nv, hard, soft, wght = 5, [[1, 2]], [[-1]], [3]
    s = lorvane.Solver.from_wcnf(W(), seed=1)
    assert s.num_variables == 5
    r = s.solve()
    assert r.cost == 0 and r.model == [-1, 2, -3, -4, -5] and r.value(5) is False
    r = s.solve(assumptions=[4])
    assert r.model == [-1, 2, -3, 4, -5]
    s.add_hard([7])
    assert s.num_variables == 7 and len(s.solve().model) == 7


def test_signatures_are_readable():
    import inspect
    s = lorvane.Solver()
    expected = {
        lorvane.Solver: "(complete=True, seed=None, *, threads=None)",
        s.solve: "(time_limit=None, max_tries=None, max_flips=None, assumptions=(), on_improve=None)",
        s.add_soft: "(clause, weight=1)",
        s.extend: "(clauses, weights=None)",
        s.read: "(path, old_format=False)",
        lorvane.Solver.from_wcnf: "(wcnf, complete=True, seed=None, *, threads=None)",
        s.solve().value: "(var, /)",
    }
    for function, signature in expected.items():
        assert str(inspect.signature(function)) == signature
