"""Command line, exit statuses and messages of the solver binary."""
import os
import re
import signal
import subprocess
import time

from lorvane_e2e import *

ARGP_ERROR = 64
tiny = write_temp("h 1 2 0\n1 -1 0\n1 -2 0\n")  # optimum 1: never ends by cost 0
satisfiable = write_temp("h 1 2 0\n1 1 0\n")

# Usage errors: argp's short usage on stderr, nothing on stdout.
for args in ([], [tiny, tiny]):
    p = run(args)
    check(p.returncode == ARGP_ERROR and p.stdout == "" and "Usage:" in p.stderr, f"usage error {args}: {p}")

# Rejected option values name the option and the text.
rejected = [("-t", "0", "maxTries"), ("--maxFlips=x", None, "maxFlips"), ("-f", "0", "maxFlipsFactor"),
            ("-f", "-0", "maxFlipsFactor"), ("-f", "inf", "maxFlipsFactor"), ("-f", "-inf", "maxFlipsFactor"),
            ("-f", "1e999", "maxFlipsFactor"), ("-t", "99999999999999999999", "maxTries")]
for opt, value, name in rejected:
    args = [opt] + ([value] if value is not None else []) + [tiny]
    text = value if value is not None else opt.split("=")[1]
    p = run(args)
    check(p.returncode == ARGP_ERROR and f"Could not parse {name}: {text}" in p.stderr and p.stdout == "",
          f"rejected {args}: rc={p.returncode} err={p.stderr!r}")

# Accepted odd values: "-t 12abc" is 12; "-l -1" is UINT64_MAX; a factor
# given with -l is still checked but not used.
for args, inst in ((["-t", "12abc", "-l", "50"], tiny), (["-t", "1", "-l", "-1", "-f", "0.5"], satisfiable)):
    p = run(args + [inst], timeout=30)
    check(p.returncode == 0 and p.stdout.startswith("s "), f"accepted {args}: {p}")
# -l 0: no local search. Alone it finds nothing; with -c the SAT side
# proves the optimum by itself.
p = run(["-l", "0", "-s", "1", satisfiable], timeout=30)
check(p.returncode == 0 and p.stdout == "s UNKNOWN\n", f"-l 0 without -c: {p}")
p = run(["-c", "-l", "0", "-s", "1", satisfiable], timeout=30)
check(p.returncode == 0 and p.stdout.startswith("s OPTIMUM FOUND\n") and verify(satisfiable, p.stdout)[0],
      f"-l 0 with -c: {p}")
p = run(["-l", "10", "-f", "0", tiny])
check(p.returncode == ARGP_ERROR, "invalid factor rejected even with -l")

# argp's own texts.
for args, needle in ((["--help"], "maxFlipsFactor"), (["--usage"], "Usage:")):
    p = run(args)
    check(p.returncode == 0 and needle in p.stdout, f"{args}: {p}")
# --help says what -l 0 does, with -c and without (argp wraps the words).
p = run(["--help"])
check("0: no local search; with -c the SAT side runs alone" in " ".join(p.stdout.split()), f"--help on -l 0: {p.stdout}")
# The version is the one CMake's project() names.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
    version = re.search(r"project\(Lorvane VERSION ([0-9.]+)", f.read()).group(1)
for args in (["--version"], ["-V"]):
    p = run(args)
    check(p.returncode == 0 and p.stdout == f"Lorvane {version}\n" and p.stderr == "", f"{args}: {p}")

# The flip limit's overflow warning.
def warns(num_vars, factor):
    inst = write_temp(f"h {num_vars} 0\n")
    p = run(["-t", "1", "-f", factor, inst])
    os.unlink(inst)
    return "c warning: the configured maxFlipsFactor caused an overflow" in p.stderr, p

for n, f, expected in ((1000, "10", False), (3, "2.5", False), (150, "0.01", True), (10, "1e308", True), (5, "nan", True)):
    got, p = warns(n, f)
    check(got == expected and p.returncode == 0, f"warning for n={n} f={f}: {p.stderr!r}")

# Input failures: status 1, a "c " message, nothing on stdout.
p = run(["/nonexistent/file.wcnf"])
check(p.returncode == 1 and p.stderr == 'c Could not open file "/nonexistent/file.wcnf".\n' and p.stdout == "",
      f"unopenable: {p}")
bad = write_temp("c 1\nc 2\nh 1 0\nh 2 0\n5 1 0\nh 3 0\nh 1 x 0\n")
p = run([bad])
check(p.returncode == 1 and p.stderr == "c Syntax error on line 7.\n" and p.stdout == "", f"syntax error: {p}")
p = run(["-t", "1", "/dev/stdin"], stdin=open(tiny))  # a file: rewindable, reads fine
check(p.returncode == 0, f"stdin redirected from a file: {p}")
cat = subprocess.Popen(["cat", tiny], stdout=subprocess.PIPE)
p = run(["-t", "1", "/dev/stdin"], stdin=cat.stdout)  # a pipe: copied once, then read
cat.wait()
check(p.returncode == 0 and p.stderr == "" and verify(tiny, p.stdout)[0], f"/dev/stdin on a pipe: {p}")

# Reports at the edges.
empty = write_temp("c nothing but a comment\n")
p = run([empty])
check(p.returncode == 0 and p.stdout == "s OPTIMUM FOUND\no 0\nv \n" and p.stderr == "", f"empty instance: {p}")
unsat = write_temp("h 1 0\nh 0\n3 -1 0\n")
p = run([unsat])
check(p.returncode == 0 and p.stdout == "s UNSATISFIABLE\n", f"empty hard clause: {p}")

# A full standard output: the v line cannot be written.
if os.path.exists("/dev/full"):
    with open("/dev/full", "w") as full:
        p = subprocess.run([BINARY, "-t", "1", tiny], stdout=full, stderr=subprocess.PIPE, text=True)
    check(p.returncode == 1 and "c Failed to write result." in p.stderr, f"/dev/full: {p}")

finish()
