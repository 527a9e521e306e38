"""The thread portfolio's own faults: with -c and no local search (-l 0),
the SAT side runs to its proof on any number of threads, since no local
search sets its time; and the library loaded by dlopen (as Python loads it)
with 4 threads under an address-space limit just above its use answers an
all-soft instance with a model at every margin: never a dead process (the
C++ runtime's thread-local data is allocated at its first use in a thread),
an error or an UNKNOWN."""
import random

from lorvane_e2e import *

rng = random.Random(2626)
for k in range(12):
    num_vars = rng.randint(3, 10)
    clauses = random_instance(rng, num_vars, rng.randint(6, 24), hard_frac=(0.0, 0.3)[k % 2], weighted=True)
    optimum = brute_force_optimum(num_vars, clauses)
    if optimum is None:
        continue
    path = write_temp(to_text(clauses))
    for threads in (2, 4):
        args = ["-c", "-l", "0", "-j", str(threads), "-s", str(k), path]
        tag = f"instance {k} (optimum {optimum}, args {args[:-1]})"
        p = run(args, timeout=60)
        if not check(p.returncode == 0, f"{tag}: exit {p.returncode} {p.stderr!r}"):
            continue
        report = "\n".join(l for l in p.stdout.splitlines() if not l.startswith("c "))
        check(report.startswith("s OPTIMUM FOUND"), f"{tag}: ended with {report.splitlines()[:1]}")
        ok, msg = verify(path, p.stdout, optimum=optimum)
        check(ok, f"{tag}: {msg}")
    os.unlink(path)

# A child Python per margin: the limit is set after the clauses are added.
PROBE = r"""
import ctypes, random, resource, sys
lib = ctypes.CDLL(sys.argv[1])
lib.lorvane_new.restype = ctypes.c_void_p
lib.lorvane_error.restype = ctypes.c_char_p
lib.lorvane_error.argtypes = [ctypes.c_void_p]
lib.lorvane_add_soft.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32), ctypes.c_size_t, ctypes.c_uint64]
for name in ("lorvane_set_threads", "lorvane_set_complete"):
    getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_uint]
lib.lorvane_set_max_tries.argtypes = [ctypes.c_void_p, ctypes.c_uint64]
lib.lorvane_solve.argtypes = [ctypes.c_void_p]
s = lib.lorvane_new()
r = random.Random(1)
for i in range(300):
    lits = (ctypes.c_int32 * 3)(*[r.choice((1, -1)) * r.randint(1, 80) for _ in range(3)])
    lib.lorvane_add_soft(s, lits, 3, r.randint(1, 9))
lib.lorvane_set_threads(s, 4)
lib.lorvane_set_max_tries(s, 20)
lib.lorvane_set_complete(s, int(sys.argv[3]))
if int(sys.argv[2]) >= 0:
    use = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (use + (int(sys.argv[2]) << 10), resource.RLIM_INFINITY))
print(lib.lorvane_solve(s), lib.lorvane_error(s).decode())
"""
library = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "liblorvane.so")


def probe(margin_kib, complete):
    return subprocess.run([sys.executable, "-c", PROBE, library, str(margin_kib), str(complete)],
                          capture_output=True, text=True, timeout=120)


# Without a limit first: a sanitizer's library cannot be loaded this way.
if os.path.exists(library) and probe(-1, 0).returncode == 0:
    for complete in (0, 1):
        for margin in range(0, 25000, 500):
            p = probe(margin, complete)
            tag = f"-c {complete}, {margin} KiB above the use"
            if check(p.returncode == 0, f"{tag}: exit {p.returncode} {p.stderr.strip()[-200:]!r}"):
                check(p.stdout.split()[:1] in (["10"], ["30"]), f"{tag}: {p.stdout.strip()!r}")
else:
    print("skipped the address-space limit: no liblorvane.so beside the binary that loads here")
finish()
