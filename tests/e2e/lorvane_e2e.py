"""Shared helpers of the end-to-end tests: run the solver binary, verify its
output with the project's own checker (tools/check_answer.py, which shares no
code with the solver), and compute optima by brute force."""
import itertools
import os
import random
import subprocess
import sys
import tempfile
import time

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/lorvane"
SHARED = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "../../../shared")
CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_answer.py")
LONG = os.environ.get("LORVANE_LONG", "") not in ("", "0")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def finish():
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all passed")
    sys.exit(0)


def run(args, stdin=subprocess.DEVNULL, timeout=120, **kw):
    return subprocess.run([BINARY] + list(args), stdin=stdin, capture_output=True, text=True, timeout=timeout, **kw)


def write_temp(text, suffix=".wcnf"):
    fd, path = tempfile.mkstemp(suffix=suffix, prefix="lorvane-e2e-")
    with os.fdopen(fd, "w") as f:
        f.write(text)
    return path


def verify(instance_path, output, optimum=None, allow_no_model=False):
    """Runs the checker; returns (ok, message)."""
    args = [sys.executable, CHECKER, instance_path, "-"]
    if optimum is not None:
        args += ["--optimum", str(optimum)]
    if allow_no_model:
        args.append("--allow-no-model")
    p = subprocess.run(args, input=output, capture_output=True, text=True)
    return p.returncode == 0, (p.stdout + p.stderr).strip()


def reported_cost(output):
    costs = [int(l.split()[1]) for l in output.splitlines() if l.startswith("o ")]
    return costs[-1] if costs else None


def check_claims(tag, path, report, optimum, complete, anytime):
    """A report (from its s line on) of a run on a brute-forced instance:
    verified, OPTIMUM FOUND only at the optimum, a proof whenever complete
    (-c without limits), UNSATISFIABLE only when infeasible, and anytime
    lines strictly decreasing down to the report's cost."""
    status = report.splitlines()[0]
    if optimum is None:
        check(status == "s UNSATISFIABLE" if complete else status in ("s UNSATISFIABLE", "s UNKNOWN"),
              f"{tag}: infeasible reported {status}")
        return
    ok, msg = verify(path, report)
    check(ok, f"{tag}: {msg}")
    if status == "s OPTIMUM FOUND":
        check(reported_cost(report) == optimum, f"{tag}: OPTIMUM FOUND at {reported_cost(report)}")
    if complete:
        check(status == "s OPTIMUM FOUND", f"{tag}: -c ended without a proof: {status}")
    check(all(a > b for a, b in zip(anytime, anytime[1:])) and (not anytime or anytime[-1] == reported_cost(report)),
          f"{tag}: anytime lines {anytime}")


def to_text(clauses):
    """clauses: list of (weight or None for hard, [literals])."""
    lines = []
    for w, lits in clauses:
        lines.append(("h" if w is None else str(w)) + "".join(f" {l}" for l in lits) + " 0")
    return "\n".join(lines) + "\n"


def brute_force_optimum(num_vars, clauses):
    """Smallest cost over all assignments that satisfy every hard clause, or None."""
    best = None
    for bits in itertools.product((False, True), repeat=num_vars):
        cost = 0
        feasible = True
        for w, lits in clauses:
            sat = any(bits[abs(l) - 1] != (l < 0) for l in lits)
            if not sat:
                if w is None:
                    feasible = False
                    break
                cost += w
        if feasible and (best is None or cost < best):
            best = cost
    return best


def random_instance(rng, num_vars, num_clauses, hard_frac, weighted, max_len=4, repeats=True):
    clauses = []
    for _ in range(num_clauses):
        length = rng.randint(1, max_len)
        lits = [rng.choice((1, -1)) * rng.randint(1, num_vars) for _ in range(length)]
        if repeats and rng.random() < 0.1:
            lits.append(rng.choice(lits))  # a repeated literal
        if repeats and rng.random() < 0.05:
            lits.append(-lits[0])  # a tautology
        hard = rng.random() < hard_frac
        w = None if hard else (rng.randint(1, 20) if weighted else 1)
        clauses.append((w, lits))
    # name the highest variable so that the v line has num_vars digits
    if not any(abs(l) == num_vars for _, ls in clauses for l in ls):
        clauses.append((1, [num_vars]))
    return clauses


def planted_instance(rng, num_vars, num_clauses, hard_frac, max_weight=20, max_len=3):
    """Random clauses whose hard ones a hidden assignment satisfies."""
    hidden = [rng.random() < 0.5 for _ in range(num_vars)]
    clauses = []
    for _ in range(num_clauses):
        lits = [rng.choice((1, -1)) * rng.randint(1, num_vars) for _ in range(rng.randint(1, max_len))]
        if rng.random() < hard_frac:
            v = abs(lits[0])
            lits[0] = v if hidden[v - 1] else -v
            clauses.append((None, lits))
        else:
            clauses.append((rng.randint(1, max_weight), lits))
    clauses.append((1, [num_vars]))
    return clauses


def wait_for_handlers(pid, signals=(2, 15), timeout=30):
    """Waits until the process catches the given signals (its handlers are
    installed), so that a test's signal is not the default action's."""
    mask = sum(1 << (n - 1) for n in signals)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("SigCgt:") and int(line.split()[1], 16) & mask == mask:
                        return True
        except OSError:
            return False
        time.sleep(0.001)
    return False
