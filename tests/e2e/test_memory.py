"""Exhausted memory: the solver says so on standard error, prints nothing on
standard output and exits 1, both while it reads and when the search's
memory cannot be had. Memory runs out for real: the solver runs under
address-space limits from too small to start up to enough for the run."""
import resource

from lorvane_e2e import *

MB = 1 << 20
READING = "c Ran out of memory while parsing SAT problem."
OUT_OF_MEMORY = "c Out of memory"


def limited(megabytes):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (megabytes * MB, megabytes * MB))
    return apply


def failed_for_memory(p, message):
    return p.returncode == 1 and p.stdout == "" and p.stderr.splitlines()[-1:] == [message]


# A variable number of 2^40 asks for terabytes: no limit is needed.
huge = write_temp("h 1 0\nh 1099511627776 0\n")
p = run([huge])
check(failed_for_memory(p, READING), f"2^40 variables: {p}")

# Sanitizer builds reserve terabytes of shadow memory at start: they cannot
# run under any useful limit.
if run(["--version"], preexec_fn=limited(1000)).returncode != 0:
    print("skipped the limited runs: the binary cannot start under a lowered address-space limit"
          " (a sanitizer build)")
    finish()

# Two million variables: the variable array alone takes 48 MB while the
# instance is read, the search's memory several times that. With -v the
# instance's shape is printed once it has been read and simplified, and the
# start builder once the search's memory is there: the phase that ran out
# is told by what was printed.
many = write_temp("h 2000000 0\n1 -1 0\n2 3 0\n")
phases = set()
megabytes = 8
while megabytes < 4000:
    megabytes = megabytes * 9 // 8
    if run(["--version"], preexec_fn=limited(megabytes)).returncode != 0:
        continue  # too small to start at all
    p = run(["-v", "-t", "1", "-l", "1", many], preexec_fn=limited(megabytes))
    if p.returncode == 0:
        check(verify(many, p.stdout)[0], f"report under {megabytes} MB: {p.stdout[:40]!r}")
        break
    read = "c instance: 2000000 variables" in p.stderr
    if failed_for_memory(p, READING) and not read:
        phases.add("reading")
    elif failed_for_memory(p, OUT_OF_MEMORY) and read and "c start assignments" not in p.stderr:
        phases.add("search memory")
    elif failed_for_memory(p, OUT_OF_MEMORY) and not read:
        phases.add("simplification")
    else:
        check(False, f"under {megabytes} MB: {p}")
check(p.returncode == 0, f"no limit up to {megabytes} MB is enough: {p}")
check({"reading", "search memory"} <= phases, f"memory ran out in {sorted(phases)} only")
print(f"ran out of memory in: {', '.join(sorted(phases))}; enough at {megabytes} MB")
os.unlink(huge)
os.unlink(many)
finish()
