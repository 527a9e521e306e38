"""Pickling never crashes: every Status round-trips at every protocol (0 and
1 used to abort the interpreter inside pybind11), and a Result or a Solver
is refused with a TypeError at every protocol. Each case runs in a child
interpreter, so that an abort fails the test instead of ending pytest."""
import os
import pickle
import subprocess
import sys
import textwrap

import lorvane

PROTOCOLS = range(0, pickle.HIGHEST_PROTOCOL + 1)


def run_child(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                          timeout=120)


def test_every_status_round_trips_at_every_protocol():
    assert pickle.HIGHEST_PROTOCOL >= 5
    p = run_child(f"""
        import copy, pickle, lorvane
        for protocol in {list(PROTOCOLS)}:
            for member in lorvane.Status.__members__.values():
                data = pickle.dumps(member, protocol)
                back = pickle.loads(data)
                assert type(back) is lorvane.Status and back == member and back.name == member.name, (protocol, member)
                assert int(back) == int(member) and b"_lorvane" not in data, (protocol, data)
            print("protocol", protocol, "ok")
        member = lorvane.Status.UNSATISFIABLE
        assert copy.copy(member) == member and copy.deepcopy([member]) == [member]
    """)
    assert p.returncode == 0, p.stderr
    assert p.stdout.split("\n")[:-1] == [f"protocol {k} ok" for k in PROTOCOLS]
    assert len(lorvane.Status.__members__) == 4


def test_results_and_solvers_are_refused_at_every_protocol():
    p = run_child(f"""
        import pickle, lorvane
        s = lorvane.Solver(seed=1)
        s.add_soft([1], 2)
        for value in (s, s.solve()):
            for protocol in {list(PROTOCOLS)}:
                try:
                    pickle.dumps(value, protocol)
                except TypeError as e:
                    assert str(e) == "cannot pickle a lorvane." + type(value).__name__, e
                else:
                    raise AssertionError(f"{{value!r}} pickled at protocol {{protocol}}")
        print("refused")
    """)
    assert p.returncode == 0 and p.stdout == "refused\n", p.stderr
