"""The static library puts no name of its own in the global namespace: its
C++ names are in the namespace Lorvane, and its only global C symbols are
the interface's lorvane_* and ipamir_* functions. A host program that links
liblorvane.a and has a routine called readUInt or newWCNF must not clash."""
import os
import re
import shutil
import subprocess

from lorvane_e2e import *

archive = os.path.join(os.path.dirname(BINARY), "liblorvane.a")
if not shutil.which("nm") or not os.path.exists(archive):
    print("skipped: nm or liblorvane.a is missing")
    finish()

# Defined, external symbols: code, data, read-only data, weak and unique ones.
EXTERNAL = set("TDBRVWui")
# What the library may define besides its own namespace: the interface, the
# C++ runtime's and CaDiCaL's inline code and type information that its
# headers make every user emit, and the unwinder's references to them.
# A function template's demangled name starts with its return type.
ALLOWED = re.compile(r"^((typeinfo|typeinfo name|vtable|VTT|guard variable) for )?([^(<]*? )?"
                     r"(Lorvane::|std::|__gnu_cxx::|CaDiCaL::|lorvane_\w+$|ipamir_\w+$|DW\.ref\.)")

listing = subprocess.run(["nm", "-C", "--defined-only", archive], capture_output=True, text=True, check=True).stdout
stray = set()
for line in listing.splitlines():
    parts = line.split(None, 2)
    if len(parts) == 3 and parts[1] in EXTERNAL and not ALLOWED.match(parts[2]):
        stray.add(parts[2])
check(not stray, f"global names outside the namespace: {sorted(stray)[:20]}")

raw = subprocess.run(["nm", "--defined-only", "--extern-only", archive], capture_output=True, text=True,
                     check=True).stdout
c_symbols = {p[2] for p in (l.split() for l in raw.splitlines()) if len(p) == 3 and not p[2].startswith("_Z")
             and p[1] in EXTERNAL and not p[2].startswith("DW.ref.")}
INTERFACE = re.compile(r"(lorvane|ipamir)_\w+")
beyond = sorted(s for s in c_symbols if not INTERFACE.fullmatch(s))
check(c_symbols and not beyond, f"C symbols beyond the interface: {beyond[:20]}")
finish()
