"""The layers of src/ include only what src/README.md allows: a unit's
quoted includes name its own folder or one the table lets it use."""
import glob
import os
import re

from lorvane_e2e import *

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
# What each layer may include besides itself: folders, or single headers.
ALLOWED = {
    "model": set(),
    "io": {"model"},
    "search": {"model", "io/parallel.h"},
    "sat": {"model", "search/search.h"},
    "solver": {"model", "io", "search", "sat", "lorvane.h"},
    "api": {"solver", "model", "lorvane.h", "ipamir.h"},
    "cli": {"solver", "io/writer.h"},
}

layers = sorted(d for d in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, d)))
check(set(layers) == set(ALLOWED), f"folders of src/ and the table differ: {layers}")
for path in sorted(glob.glob(os.path.join(SRC, "*", "*"))):
    if not path.endswith((".h", ".cpp")):
        continue
    layer = os.path.basename(os.path.dirname(path))
    with open(path) as f:
        includes = re.findall(r'^#include "([^"]+)"', f.read(), flags=re.M)
    for inc in includes:
        folder = inc.split("/")[0] if "/" in inc else None
        ok = folder == layer or inc in ALLOWED.get(layer, ()) or folder in ALLOWED.get(layer, ())
        check(ok, f"{os.path.relpath(path, SRC)} includes {inc}, which its layer may not")
finish()
