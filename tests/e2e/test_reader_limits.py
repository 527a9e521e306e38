"""Variable numbers far beyond memory: a file without a header that names
variable 2^40 (or any number whose records cannot be had) ends with the
out-of-memory message, status 1 and nothing on standard output, never a crash;
memory runs out where the number is read, before a later syntax error.
The address space is limited for these runs so that the outcome does not
depend on the machine's overcommit policy; a sanitizer build, which needs a
vast address space of its own, is skipped."""
import resource

from lorvane_e2e import *

OUT_OF_MEMORY = "c Ran out of memory while parsing SAT problem.\n"
LIMIT = 2 << 30  # bytes of address space


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


with open(BINARY, "rb") as f:
    sanitized = b"__asan_init" in f.read()

if sanitized:
    print("skipped: sanitizer build")
else:
    cases = [
        ("h 1 -2 0\n5 1099511627776 0\n", OUT_OF_MEMORY),
        ("h -1099511627776 0\n", OUT_OF_MEMORY),
        ("5 3 0\nh 1 2 1099511627776 -4 0\nh 1 x 0\n", OUT_OF_MEMORY),
        ("h 268435456 0\n", OUT_OF_MEMORY),  # 2^28 records: beyond the limit
        ("h 1 x 0\nh 1099511627776 0\n", "c Syntax error on line 1.\n"),
        ("h 1099511627776\n", "c Syntax error on line 1.\n"),  # no terminator: no slot for the literal
    ]
    for text, message in cases:
        path = write_temp(text)
        p = subprocess.run([BINARY, "-t", "1", "-l", "10", path], capture_output=True, text=True, timeout=120,
                           preexec_fn=limited)
        check(p.returncode == 1 and p.stdout == "" and p.stderr == message,
              f"{text!r}: rc={p.returncode} out={p.stdout[:60]!r} err={p.stderr!r}")
        os.unlink(path)
    # Within the limit a large number reads correctly.
    path = write_temp("h 1 -2 0\n1 1000000 0\n")
    p = subprocess.run([BINARY, "-t", "1", "-l", "10", path], capture_output=True, text=True, timeout=120,
                       preexec_fn=limited)
    check(p.returncode == 0 and p.stdout.startswith("s OPTIMUM FOUND\no 0\nv "), f"large number: {p.stdout[:60]!r} {p.stderr!r}")
    ok, message = verify(path, p.stdout)
    check(ok, f"large number: {message}")
    os.unlink(path)
finish()
