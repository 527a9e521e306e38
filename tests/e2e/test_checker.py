"""The answer checker itself: it accepts right answers and names every kind
of wrong one, so that the tests built on it cannot pass by accident."""
import bz2
import gzip
import importlib.util
import lzma
import subprocess

from lorvane_e2e import *

module_spec = importlib.util.spec_from_file_location("check_answer", CHECKER)
checker = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(checker)

# x1 or x2 hard; x1 and x2 not both hard; soft: x1 (3), x2 (1), x3 (2).
text = "c comment\nh 1 2 0\nh -1 -2 0\n3 1 0\n1 2 0\n2 3 0\n"
plain = write_temp(text)
compressed = {name: write_temp("") for name in ("gzip", "xz", "bzip2")}
for (name, path), compress in zip(compressed.items(), (gzip.compress, lzma.compress, bz2.compress)):
    with open(path, "wb") as f:
        f.write(compress(text.encode()))
old = write_temp("c older format\np wcnf 3 5 10\n10 1 2 0\n10 -1 -2 0\n3 1 0\n1 2 0\n2 3 0\n")
tight = write_temp("h1 -2 0\n5 01 2 0\n4 2 0\n")  # 01 ends the second clause: it is empty
empty_hard = write_temp("h 1 0\nh 0\n")


def checked(instance, answer, *args):
    """The checker's exit status and line, run in this process."""
    optimum = int(args[args.index("--optimum") + 1]) if "--optimum" in args else None
    try:
        return 0, checker.check(instance, answer, optimum, "--allow-no-model" in args)
    except checker.Fail as e:
        return 1, f"FAIL: {e}"
    except (OSError, ValueError) as e:
        return 2, f"FAIL: cannot read the instance: {e}"


def run_checker(instance, answer, *args):
    p = subprocess.run([sys.executable, CHECKER, instance, "-"] + list(args), input=answer, capture_output=True,
                       text=True)
    return p.returncode, p.stdout.strip()


# (instance, answer, arguments, exit status, start of the printed line)
CASES = [
    (plain, "s UNKNOWN\no 1\nv 101\n", [], 0, "ok cost=1"),
    (plain, "s OPTIMUM FOUND\no 1\nv 101\n", ["--optimum", "1"], 0, "ok cost=1"),
    (plain, "o 3\no 1\ns UNKNOWN\no 1\nv 101\n", [], 0, "ok cost=1"),  # anytime lines
    (plain, "s UNKNOWN\no 5\nv 010\n", [], 0, "ok cost=5"),
    (plain, "s UNKNOWN\n", ["--allow-no-model"], 0, "ok no model"),
    (old, "s UNKNOWN\no 1\nv 101\n", [], 0, "ok cost=1"),
    (tight, "s UNKNOWN\no 9\nv 00\n", [], 0, "ok cost=9"),
    (tight, "s UNKNOWN\no 5\nv 11\n", [], 0, "ok cost=5"),
    (empty_hard, "s UNSATISFIABLE\n", ["--allow-no-model"], 0, "ok no model"),
    (plain, "s UNKNOWN\no 0\nv 101\n", [], 1, "FAIL: o 0 but the assignment costs 1"),
    (plain, "s UNKNOWN\no 4\nv 111\n", [], 1, "FAIL: hard clause 2"),
    (plain, "s UNKNOWN\no 5\nv 001\n", [], 1, "FAIL: hard clause 1"),
    (plain, "s UNKNOWN\no 1\nv 10\n", [], 1, "FAIL: the v line has 2 values"),
    (plain, "s UNKNOWN\no 1\nv 1011\n", [], 1, "FAIL: the v line has 4 values"),
    (plain, "s UNKNOWN\no 1\nv 1x1\n", [], 1, "FAIL: the v line holds"),
    (plain, "s UNKNOWN\ns UNKNOWN\no 1\nv 101\n", [], 1, "FAIL: more than one s line"),
    (plain, "o 1\n", [], 1, "FAIL: no s line"),
    (plain, "o 1\nv 101\n", [], 1, "FAIL: a v line before the s line"),
    (plain, "s UNKNOWN\no 1\nv 101\nc done\n", [], 1, "FAIL: unexpected line"),
    (plain, "s UNKNOWN\nv 101\n", [], 1, "FAIL: after the s line"),
    (plain, "s UNKNOWN\no 1\n", [], 1, "FAIL: after the s line"),
    (plain, "s UNKNOWN\no x\nv 101\n", [], 1, "FAIL: not a number"),
    (plain, "o 0\ns UNKNOWN\no 1\nv 101\n", [], 1, "FAIL: an anytime o line below"),
    (plain, "s MAYBE\n", [], 1, "FAIL: unknown status"),
    (plain, "s UNKNOWN\n", [], 1, "FAIL: s UNKNOWN without a model"),
    (plain, "s OPTIMUM FOUND\n", ["--allow-no-model"], 1, "FAIL: s OPTIMUM FOUND needs a model"),
    (plain, "s UNSATISFIABLE\n", ["--allow-no-model", "--optimum", "1"], 1, "FAIL: s UNSATISFIABLE but"),
    (plain, "s UNSATISFIABLE\no 1\nv 101\n", [], 1, "FAIL: s UNSATISFIABLE with a model"),
    (plain, "s OPTIMUM FOUND\no 5\nv 010\n", ["--optimum", "1"], 1, "FAIL: s OPTIMUM FOUND at cost 5"),
    (plain, "s UNKNOWN\no 1\nv 101\n", ["--optimum", "2"], 1, "FAIL: cost 1 below the optimum 2"),
    (old, "s UNKNOWN\no 11\nv 111\n", [], 1, "FAIL: hard clause 2"),
    (write_temp("h 1 2\n"), "s UNKNOWN\no 0\nv 11\n", [], 2, "FAIL: cannot read the instance"),
    ("/nonexistent.wcnf", "s UNKNOWN\no 0\nv 11\n", [], 2, "FAIL: cannot read the instance"),
]
CASES += [(path, "s UNKNOWN\no 1\nv 101\n", [], 0, "ok cost=1") for path in compressed.values()]
CASES += [(path, "s UNKNOWN\no 4\nv 111\n", [], 1, "FAIL: hard clause 2") for path in compressed.values()]

for instance, answer, args, status, start in CASES:
    rc, line = checked(instance, answer, *args)
    check(rc == status and line.startswith(start), f"{os.path.basename(instance)} {answer!r} {args}: {rc} {line}")
# The command line: one line printed, and the exit status of each outcome.
for wanted in (0, 1, 2):
    instance, answer, args, status, start = next(case for case in CASES if case[3] == wanted)
    rc, line = run_checker(instance, answer, *args)
    check(rc == status and line.startswith(start), f"command line {instance} {answer!r} {args}: {rc} {line}")
finish()
