"""The sdist holds what the module is built from: installed from it with
pip (no network, Debian's setuptools and pybind11), the module solves."""
import importlib.util
import os
import shutil
import subprocess
import sys
import tarfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def copied_tree_ignores(folder, names):
    # Build folders at the top only: src/io/builder.cpp is a source.
    top = os.path.samefile(folder, ROOT)
    ignored = shutil.ignore_patterns(".git", "__pycache__", "*.so")(folder, names)
    return ignored | {n for n in names if top and (n.startswith("build") or n == "work")}


@pytest.mark.skipif(not all(importlib.util.find_spec(m) for m in ("setuptools", "pip", "pybind11")),
                    reason="setuptools, pip or pybind11 is absent")
def test_module_installs_from_the_sdist(tmp_path):
    env = dict(os.environ, LORVANE_JOBS=os.environ.get("LORVANE_JOBS", "6"))
    env.pop("PYTHONPATH", None)
    # A copy of the tree, so that no earlier build's file list (build-py/) counts.
    tree = tmp_path / "tree"
    shutil.copytree(ROOT, tree, ignore=copied_tree_ignores)
    dist = tmp_path / "dist"
    subprocess.run([sys.executable, "setup.py", "-q", "sdist", "--dist-dir", str(dist)], cwd=tree, env=env,
                   check=True, capture_output=True)
    (sdist,) = dist.iterdir()
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    assert {"CMakeLists.txt", "include/lorvane.h", "src/api/api.cpp", "python/module.cpp", "python/lorvane/__init__.py",
            "python/lorvane/_lorvane.pyi", "python/lorvane/py.typed"} <= names
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-deps", "--no-index",
                    "--target", str(target), str(sdist)], cwd=tmp_path, env=env, check=True, capture_output=True)
    code = ("import lorvane; s = lorvane.Solver(seed=1); s.add_hard([1, 2]); s.add_soft([-1], 3); "
            "r = s.solve(); assert r.cost == 0 and r.model == [-1, 2], r; print(lorvane.__file__)")
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=dict(env, PYTHONPATH=str(target)),
                         check=True, capture_output=True, text=True).stdout
    assert out.startswith(str(target / "lorvane" / "__init__.py"))
    # Typed where it is installed: the stub and the marker beside the extension.
    installed = {p.name for p in (target / "lorvane").iterdir()}
    assert {"_lorvane.pyi", "py.typed"} <= installed and any(n.startswith("_lorvane.") and n.endswith(".so")
                                                               for n in installed), installed
