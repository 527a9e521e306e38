"""Stopping a solve: interrupt() from another thread, SIGINT, exceptions in
on_improve; improvements as they come; solvers in several threads."""
import os
import signal
import threading
import time

import pytest

import lorvane
from support import check_result, cost_of, hard_to_finish, make_solver

# A safety net only: every solve here is meant to be stopped well before.
SAFETY = 120


@pytest.fixture(scope="module")
def big():
    return hard_to_finish()


def check_stopped(result, big, elapsed):
    n, soft = big
    assert result.status == lorvane.Status.SATISFIABLE
    assert elapsed < SAFETY / 2, "the stop was not seen"
    values = [None] + [l > 0 for l in result.model]
    assert len(result.model) == n and result.cost == cost_of(soft, values)


@pytest.mark.parametrize("complete", [False, True])
def test_interrupt_from_another_thread_returns_the_best_found(big, complete):
    s = make_solver([], big[1], complete=complete, seed=1)
    costs = []
    timer = threading.Timer(0.5, s.interrupt)
    start = time.monotonic()
    timer.start()
    r = s.solve(time_limit=SAFETY, on_improve=lambda cost, elapsed: costs.append(cost))
    timer.join()
    check_stopped(r, big, time.monotonic() - start)
    assert costs and costs[-1] == r.cost
    # The solver goes on working after it.
    assert s.solve(max_tries=1, max_flips=1000).status == lorvane.Status.SATISFIABLE


def test_sigint_ends_the_solve_then_raises_keyboard_interrupt_with_the_result(big):
    s = make_solver([], big[1], complete=False, seed=2)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt) as e:
        s.solve(time_limit=SAFETY)
    timer.join()
    check_stopped(e.value.result, big, time.monotonic() - start)


def test_signal_handler_that_interrupts_lets_solve_return(big):
    s = make_solver([], big[1], complete=True, seed=3)
    previous = signal.signal(signal.SIGINT, lambda signum, frame: s.interrupt())
    try:
        timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        start = time.monotonic()
        timer.start()
        r = s.solve(time_limit=SAFETY)
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    check_stopped(r, big, time.monotonic() - start)


def test_on_improve_sees_strictly_decreasing_costs(big):
    n, soft = big
    # With the companion, tries spent leave it to go on alone for as long: a time limit is shorter.
    for limits in ({"max_tries": 2, "max_flips": 20 * n, "complete": False}, {"time_limit": 1, "complete": True}):
        complete = limits.pop("complete")
        s = make_solver([], soft, complete=complete, seed=4)
        seen = []
        r = s.solve(on_improve=lambda cost, elapsed: seen.append((cost, elapsed)), **limits)
        assert len(seen) > 1
        assert all(a[0] > b[0] for a, b in zip(seen, seen[1:])), seen
        assert all(a[1] <= b[1] for a, b in zip(seen, seen[1:]))
        assert seen[-1][0] == r.cost


def test_exception_in_on_improve_ends_the_solve_with_the_result(big):
    s = make_solver([], big[1], complete=False, seed=5)
    calls = []

    def on_improve(cost, elapsed):
        calls.append(cost)
        if len(calls) == 3:
            raise LookupError("enough")
    with pytest.raises(LookupError, match="enough") as e:
        s.solve(time_limit=SAFETY, on_improve=on_improve)
    # The solve stops soon, not at once: its result may be better still.
    assert len(calls) == 3 and e.value.result.cost <= calls[-1]
    assert e.value.result.stats["seconds"] < SAFETY / 2
    # A later solve is not stopped by it.
    assert s.solve(max_tries=1, max_flips=100).cost is not None


def test_interrupt_before_a_solve_ends_the_next_at_once(big):
    s = make_solver([], big[1], complete=False, seed=6)
    s.interrupt()
    start = time.monotonic()
    s.solve(time_limit=SAFETY)
    assert time.monotonic() - start < SAFETY / 2


def test_solvers_in_two_threads_at_once(big):
    n, soft = big
    limits = dict(max_tries=1, max_flips=200 * n)

    def one(seed, out):
        s = make_solver([], soft, complete=False, seed=seed)
        out[seed] = s.solve(**limits)

    alone = {}
    start = time.monotonic()
    one(10, alone)
    one_time = time.monotonic() - start
    both = {}
    threads = [threading.Thread(target=one, args=(seed, both)) for seed in (10, 11)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    two_time = time.monotonic() - start
    print(f"\none solve {one_time:.2f} s, two solves in two threads {two_time:.2f} s")
    # The same seed gives the same result whether or not another solve runs beside it.
    assert both[10].cost == alone[10].cost and both[10].model == alone[10].model
    for r in both.values():
        values = [None] + [l > 0 for l in r.model]
        assert r.cost == cost_of(soft, values)


def blocking(items, started, release):
    """A generator that, after its first item, waits until release is set."""
    for i, item in enumerate(items):
        if i == 1:
            started.set()
            assert release.wait(SAFETY)
        yield item


def test_a_second_thread_is_refused_while_clauses_or_assumptions_are_read():
    """A generator runs Python code, which lets other threads in: the solver
    is busy from before the first item (no abort inside the SAT solver)."""
    s = make_solver([[1, 2]], [(3, [-1]), (1, [-2])], seed=1)
    calls = {
        "extend": lambda gen: s.extend(gen),
        "add_hard": lambda gen: s.add_hard(gen),
        "solve": lambda gen: s.solve(assumptions=gen),
    }
    for name, call in calls.items():
        started, release = threading.Event(), threading.Event()
        items = [[1, 2], [2, 1]] if name == "extend" else [2, 1]
        worker = threading.Thread(target=call, args=(blocking(items, started, release),))
        worker.start()
        assert started.wait(SAFETY)
        try:
            for other in (lambda: s.solve(), lambda: s.add_hard([3]), lambda: s.extend([[3]]),
                          lambda: s.num_variables):
                with pytest.raises(RuntimeError, match="only interrupt"):
                    other()
        finally:
            release.set()
            worker.join()
        r = s.solve()
        assert s.num_variables == 2, name
        assert r.status == lorvane.Status.OPTIMUM and r.cost == 1, name

