"""One range of soft weights, 1 to 2^63 - 1, for files and the C interface:
a file with a larger weight is refused by the command line and by
lorvane_read (the library as a host loads it) alike, as a syntax error of
that weight's line, in both formats; 2^63 - 1 itself is solved and its cost
checked; lorvane_add_soft refuses the same weights. An old-format top of
2^63 or more still marks hard clauses."""
import json

from lorvane_e2e import *

MAX = (1 << 63) - 1
LIBRARY = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "liblorvane.so")

# The library's side in a child Python (a sanitizer's library cannot be
# loaded this way: that part is skipped in a sanitizer build): for each
# (path, old format) the result of lorvane_read on a fresh solver, for each
# weight that of lorvane_add_soft, as JSON lists of [rc, kind, message].
PROBE = r"""
import ctypes, json, sys
lib = ctypes.CDLL(sys.argv[1])
lib.lorvane_new.restype = ctypes.c_void_p
lib.lorvane_free.argtypes = [ctypes.c_void_p]
lib.lorvane_read.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
lib.lorvane_error.restype = ctypes.c_char_p
lib.lorvane_error.argtypes = [ctypes.c_void_p]
lib.lorvane_error_kind_of.argtypes = [ctypes.c_void_p]
lib.lorvane_add_soft.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32), ctypes.c_size_t, ctypes.c_uint64]
reads, weights = json.loads(sys.argv[2])
def outcome(call):
    s = lib.lorvane_new()
    rc = call(s)
    result = [rc, lib.lorvane_error_kind_of(s), lib.lorvane_error(s).decode()]
    lib.lorvane_free(s)
    return result
one = (ctypes.c_int32 * 1)(1)
print(json.dumps([[outcome(lambda s: lib.lorvane_read(s, path.encode(), old)) for path, old in reads],
                  [outcome(lambda s: lib.lorvane_add_soft(s, one, 1, w)) for w in weights]]))
"""
ERROR_INPUT = 2

# (text, old format, line of the refusal or None when it is read)
cases = []
for weight, accepted in ((MAX, True), (MAX + 1, False), ((1 << 64) - 2, False), ((1 << 64) - 1, False),
                         (1 << 64, False)):
    line = None if accepted else 3
    cases.append((f"h 1 2 0\nc the weight\n{weight} -1 0\n3 -2 0\n", False, line))
    cases.append((f"p wcnf 2 3\n5 1 2 0\n{weight} -1 0\n3 -2 0\n", True, line))
# A top of 2^63 marks hard clauses at and above it; a soft weight below it is still bounded.
cases.append((f"p wcnf 2 3 {MAX + 1}\n{(1 << 64) - 2} 1 2 0\n{MAX} -1 0\n3 -2 0\n", True, None))
cases.append((f"p wcnf 2 3 {(1 << 64) - 1}\n{(1 << 64) - 2} 1 2 0\n{MAX} -1 0\n3 -2 0\n", True, 2))

paths = [write_temp(text) for text, _, _ in cases]
weights = [MAX, 0, MAX + 1, (1 << 64) - 2, (1 << 64) - 1]
probe = subprocess.run([sys.executable, "-c", PROBE, LIBRARY, json.dumps([[[p, int(c[1])] for p, c in zip(paths, cases)], weights])],
                       capture_output=True, text=True, timeout=120)
with open(BINARY, "rb") as f:
    sanitized = b"__asan_init" in f.read()
library = json.loads(probe.stdout) if probe.returncode == 0 else None
if library is None:
    if sanitized:
        print("skipped the library's side: a sanitizer build")
    else:
        check(False, f"the library's side: exit {probe.returncode} {probe.stderr[-300:]!r}")

for k, (text, old_format, line) in enumerate(cases):
    tag = f"{text!r} (old format {old_format})"
    path = paths[k]
    p = run((["-O"] if old_format else []) + ["-c", "-t", "20", "-s", "1", path], timeout=60)
    if line is None:
        check(p.returncode == 0 and p.stdout.startswith("s OPTIMUM FOUND\n"), f"{tag}: {p.returncode} {p.stdout[:80]!r} {p.stderr!r}")
        check(reported_cost(p.stdout) == 3, f"{tag}: cost {reported_cost(p.stdout)}")
        if not old_format:
            ok, msg = verify(path, p.stdout)
            check(ok, f"{tag}: {msg}")
    else:
        check(p.returncode == 1 and p.stdout == "" and p.stderr == f"c Syntax error on line {line}.\n",
              f"{tag}: rc={p.returncode} out={p.stdout[:60]!r} err={p.stderr!r}")
    if library:
        rc, kind, message = library[0][k]
        if line is None:
            check(rc == 0, f"{tag}: lorvane_read {rc} {message!r}")
        else:
            check(rc != 0 and kind == ERROR_INPUT and message == f"{path}: syntax error on line {line}",
                  f"{tag}: lorvane_read {rc} kind {kind} {message!r}")
    os.unlink(path)

# The C interface draws the same line between weights.
if library:
    for weight, (rc, kind, message) in zip(weights, library[1]):
        if weight == MAX:
            check(rc == 0, f"add_soft {weight}: {rc} {message!r}")
        else:
            check(rc != 0 and kind == ERROR_INPUT and message == "a soft weight is 1 to 2^63 - 1",
                  f"add_soft {weight}: {rc} kind {kind} {message!r}")
finish()
