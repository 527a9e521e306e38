"""Every misuse raises a Python exception with the library's message, adds
nothing, and leaves the solver (and the interpreter) working."""
import errno
import math
import os
import random

import pytest

import lorvane
from support import MAX_WEIGHT, brute_force, make_solver, random_instance


def fresh():
    s = lorvane.Solver(seed=1)
    s.add_hard([1, 2])
    s.add_soft([-1], 3)
    s.add_soft([-2], 1)
    return s


def still_works(s):
    r = s.solve()
    assert r.status == lorvane.Status.OPTIMUM and r.cost == 1 and r.model == [-1, 2]


BAD_CALLS = [
    ("literal 0", lambda s: s.add_hard([1, 0]), ValueError),
    ("literal 0 in a soft clause", lambda s: s.add_soft([0], 2), ValueError),
    ("literal INT32_MIN", lambda s: s.add_hard([-2**31]), ValueError),
    ("literal above 2^31 - 1", lambda s: s.add_hard([2**31]), ValueError),
    ("huge literal", lambda s: s.add_hard([-10**30]), ValueError),
    ("weight 0", lambda s: s.add_soft([1], 0), ValueError),
    ("weight 2^63", lambda s: s.add_soft([1], 2**63), ValueError),
    ("weight 2^64", lambda s: s.add_soft([1], 2**64), ValueError),
    ("negative weight", lambda s: s.add_soft([1], -1), ValueError),
    ("float weight", lambda s: s.add_soft([1], 1.5), TypeError),
    ("float literal", lambda s: s.add_hard([1.0]), TypeError),
    ("str literal", lambda s: s.add_hard(["1"]), TypeError),
    ("bool literal", lambda s: s.add_hard([True]), TypeError),
    ("int as a clause", lambda s: s.add_hard(5), TypeError),
    ("str as a clause", lambda s: s.add_hard("12"), TypeError),
    ("flat list to extend", lambda s: s.extend([1, 2]), TypeError),
    ("literal 0 in the last of many", lambda s: s.extend([[1, 2]] * 1000 + [[3, 0]]), ValueError),
    ("literal out of range in many", lambda s: s.extend([[4], [2**40]]), ValueError),
    ("assumption 0", lambda s: s.solve(assumptions=[3, 0]), ValueError),
    ("assumption out of range", lambda s: s.solve(assumptions=[2**33]), ValueError),
    ("negative time limit", lambda s: s.solve(time_limit=-1), ValueError),
    ("zero time limit", lambda s: s.solve(time_limit=0), ValueError),
    ("NaN time limit", lambda s: s.solve(time_limit=math.nan), ValueError),
    ("str time limit", lambda s: s.solve(time_limit="1"), TypeError),
    ("zero tries", lambda s: s.solve(max_tries=0), ValueError),
    ("negative flips", lambda s: s.solve(max_flips=-5), ValueError),
    ("uncallable on_improve", lambda s: s.solve(on_improve=3), TypeError),
    ("bool time limit", lambda s: s.solve(time_limit=True), TypeError),
    ("bool tries", lambda s: s.solve(max_tries=True), TypeError),
    ("bool flips", lambda s: s.solve(max_flips=True), TypeError),
    ("value of variable 0", lambda s: s.solve().value(0), ValueError),
    ("missing file", lambda s: s.read("/nonexistent/x.wcnf"), FileNotFoundError),
    ("a directory", lambda s: s.read("/"), OSError),
]


@pytest.mark.parametrize("name,call,error", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_call_raises_and_adds_nothing(name, call, error):
    s = fresh()
    with pytest.raises(error) as e:
        call(s)
    assert str(e.value)
    assert s.num_variables == 2
    still_works(s)


def test_messages_name_what_is_wrong():
    s = fresh()
    with pytest.raises(ValueError, match="clause 1000"):
        s.extend([[1, 2]] * 1000 + [[3, 0]])
    with pytest.raises(ValueError, match="9223372036854775808|2\\^63|range"):
        s.add_soft([1], 2**63)


def test_bad_settings():
    for kw in [{"seed": -1}, {"seed": 2**32}, {"threads": -1}]:
        with pytest.raises(ValueError):
            lorvane.Solver(**kw)
    for kw in [{"seed": "1"}, {"seed": True}, {"threads": True}]:
        with pytest.raises(TypeError):
            lorvane.Solver(**kw)
    with pytest.raises(ValueError, match="differ in number"):
        class W:
            hard, soft, wght = [[1]], [[2], [3]], [1]
        lorvane.Solver.from_wcnf(W())


@pytest.mark.parametrize("text,line", [
    ("h 1 2 0\nh 1 x 0\n", 2),
    ("c comment\n3 1 0\nh 1 2 0\n0 1 0\n", 4),
    ("h 1 2\n3 1 0\n", 1),
    ("h 1 2 0\n-4 1 0\n", 2),
])
def test_syntax_errors_name_their_line(tmp_path, text, line):
    path = tmp_path / "bad.wcnf"
    path.write_text(text)
    s = fresh()
    with pytest.raises(ValueError, match=rf"\b{line}\b"):
        s.read(path)
    assert s.num_variables == 2
    still_works(s)


# The class comes from the failure's kind, not from words of the message,
# which holds the path.
@pytest.mark.parametrize("name,content,error,code", [
    ("memory.wcnf", b"h 1 2 0\nh 1 x 0\n", ValueError, None),
    ("too large.wcnf", b"h 1 2 0\n3 1 0\n", None, None),
    ("line.wcnf.gz", b"\x1f\x8b\x08\x00" + bytes(range(200)), OSError, None),
    ("missing/memory line.wcnf", None, FileNotFoundError, errno.ENOENT),
])
def test_read_errors_are_of_their_kind(tmp_path, name, content, error, code):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    s = fresh()
    if error is None:
        s.read(path)
        assert s.num_variables == 2
        return
    with pytest.raises(error) as e:
        s.read(path)
    assert type(e.value) is error or error is OSError and isinstance(e.value, OSError)
    assert not isinstance(e.value, MemoryError) and str(e.value)
    if code is not None:
        assert e.value.errno == code and e.value.filename == path
    assert s.num_variables == 2
    still_works(s)


def test_time_limit_past_the_c_interfaces_largest_is_a_limit():
    s = fresh()
    for limit in (1e308, 1e300, 2.0**1000):
        r = s.solve(time_limit=limit)
        assert r.status == lorvane.Status.OPTIMUM and r.cost == 1


def test_busy_solver_refuses_everything_but_interrupt():
    s = fresh()
    seen = []

    def on_improve(cost, elapsed):
        for call in (lambda: s.add_hard([1]), lambda: s.solve(), lambda: s.num_variables):
            with pytest.raises(RuntimeError, match="only interrupt"):
                call()
        seen.append(cost)
    r = s.solve(on_improve=on_improve)
    assert seen and r.cost == 1


def test_many_solvers_come_and_go_without_growing():
    rng = random.Random(1)
    hard, soft = random_instance(rng, 2000, 20000, 200000)

    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    sizes = []
    for i in range(12):
        s = make_solver(hard, soft, complete=False, seed=i)
        s.solve(max_tries=1, max_flips=100)
        del s
        sizes.append(rss())
    # A leak of every solver would add about 12 of them; allow the allocator some slack.
    assert sizes[-1] - sizes[2] < 40 * 2**20, sizes
