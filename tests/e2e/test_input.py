"""Compressed instances, standard input and other input that is not a regular
file: every form gives a report that verifies against the plain instance;
broken compressed files are read errors."""
import bz2
import errno
import gzip
import lzma
import os
import random
import resource
import signal
import subprocess
import tempfile

from lorvane_e2e import *

ARGS = ["-t", "2", "-l", "2000"]
text = to_text(random_instance(random.Random(11), 12, 40, 0.3, True))
plain = write_temp(text)
data = text.encode()
forms = {"plain": data, "gzip": gzip.compress(data), "xz": lzma.compress(data), "bzip2": bz2.compress(data)}
files = {name: write_temp("") for name in forms}
for name, blob in forms.items():
    with open(files[name], "wb") as f:
        f.write(blob)


def piped(path, args, **kw):
    """Runs the solver with the file's bytes on a pipe as standard input."""
    cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
    p = run(args, stdin=cat.stdout, **kw)
    cat.stdout.close()
    cat.wait()
    return p


def verified(p, what):
    ok, message = verify(plain, p.stdout)
    check(p.returncode == 0 and p.stderr == "" and ok, f"{what}: rc={p.returncode} err={p.stderr!r} {message}")


for name, path in files.items():
    verified(piped(path, ARGS + ["-"]), f"{name} on a pipe")
    with open(path, "rb") as f:
        verified(run(ARGS + ["-"], stdin=f), f"{name} redirected from a file")
    if name != "plain":
        verified(run(ARGS + [path]), f"{name} by path")

# Every input that is not a regular file is copied once and read like "-":
# /dev/stdin on a pipe, a process substitution, a FIFO.
for name, path in files.items():
    verified(piped(path, ARGS + ["/dev/stdin"]), f"{name} on a pipe as /dev/stdin")
    p = subprocess.run(["bash", "-c", 'f=$1; shift; exec "$0" "$@" <(cat "$f")', BINARY, path] + ARGS,
                       capture_output=True, text=True, timeout=120)
    verified(p, f"{name} through a process substitution")
fifo_dir = tempfile.mkdtemp(prefix="lorvane-e2e-fifo-")
fifo = os.path.join(fifo_dir, "instance")
os.mkfifo(fifo)
writer = subprocess.Popen(["sh", "-c", 'cat "$0" > "$1"', files["bzip2"], fifo])
verified(run(ARGS + [fifo]), "bzip2 through a FIFO")
writer.wait()
os.unlink(fifo)
os.rmdir(fifo_dir)

# Spooling that fails (here the temporary file may not grow beyond 100
# bytes, as under `ulimit -f`) is the one refusal left: a message, status 1,
# nothing on stdout. SIGXFSZ keeps its default action, which would kill the
# solver without a word if it did not ignore the signal while it copies.
def small_files():
    resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


def refused_copy(p, shown):
    return (p.returncode == 1 and p.stdout == "" and p.stderr.count("\n") == 1
            and p.stderr.startswith(f'c Could not copy "{shown}" to a temporary file: ')
            and p.stderr.endswith(f": {os.strerror(errno.EFBIG)}.\n"))


check(len(data) > 100 and len(forms["gzip"]) > 100, "the instance is larger than the file size limit")
for name, args in (("plain", ARGS + ["-"]), ("plain", ARGS + ["/dev/stdin"]), ("gzip", ARGS + ["-"])):
    p = piped(files[name], args, preexec_fn=small_files)
    check(refused_copy(p, args[-1]), f"spool failure of {name} on a pipe as {args[-1]}: {p}")
p = run(ARGS + [files["xz"]], preexec_fn=small_files)
check(refused_copy(p, files["xz"]), f"spool failure of a compressed file: {p}")
# The same limit set by the shell, on a process substitution.
p = subprocess.run(["bash", "-c", 'f=$1; shift; ulimit -f 0; exec "$0" "$@" <(cat "$f")', BINARY, files["bzip2"]] + ARGS,
                   capture_output=True, text=True, timeout=120)
check(p.returncode == 1 and p.stdout == "" and "c Could not copy " in p.stderr and "to a temporary file: " in p.stderr,
      f"spool failure under ulimit -f: {p}")

# The pipe is copied to an unlinked file in $TMPDIR, or elsewhere when that
# directory is unusable.
spool_dir = tempfile.mkdtemp(prefix="lorvane-e2e-spool-")
for tmpdir in (spool_dir, os.path.join(spool_dir, "absent")):
    p = piped(files["xz"], ARGS + ["-"], env=dict(os.environ, TMPDIR=tmpdir))
    verified(p, f"pipe spooled with TMPDIR={tmpdir}")
check(os.listdir(spool_dir) == [], f"spool file left behind: {os.listdir(spool_dir)}")
os.rmdir(spool_dir)

# Broken compressed files: status 1, one "c " line, nothing on stdout, by path
# and on a pipe.
big = "".join(f"{random.randint(1, 9)} {random.randint(1, 500)} -{random.randint(1, 500)} 0\n" for _ in range(20000))
gz, xz, bz = gzip.compress(big.encode()), lzma.compress(big.encode()), bz2.compress(big.encode())
middle = len(gz) // 2
broken = {"truncated xz": xz[: len(xz) // 2], "truncated gzip": gz[:-4],
          "corrupt gzip": gz[:middle] + bytes([gz[middle] ^ 0xFF]) + gz[middle + 1:],
          "truncated bzip2": bz[: len(bz) // 2]}
for name, blob in broken.items():
    path = write_temp("")
    with open(path, "wb") as f:
        f.write(blob)
    for how, p in (("path", run(ARGS + [path])), ("pipe", piped(path, ARGS + ["-"]))):
        shown = path if how == "path" else "-"
        check(p.returncode == 1 and p.stdout == "" and p.stderr == f'c Read error in "{shown}".\n',
              f"{name} by {how}: {p}")
    os.unlink(path)

for path in list(files.values()) + [plain]:
    os.unlink(path)
finish()
