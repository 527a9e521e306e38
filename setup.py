"""Builds the Python package "lorvane" from this source tree, without a network:

    /usr/bin/python3 -m pip install --no-build-isolation .

The module (python/*.cpp) and the library's sources (src/**/*.cpp but the programs' own
src/cli/) are compiled into one extension, lorvane._lorvane,
linked with Debian's CaDiCaL and decompressors; the package python/lorvane/ around it
re-exports it and carries its type stub and py.typed. setuptools' working files go to
build-py/, apart from the CMake build folders.
"""
import glob
import os
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

ROOT = os.path.dirname(os.path.abspath(__file__))
WORK = "build-py"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*Lorvane\s+VERSION\s+([0-9][0-9.]*)", f.read())
    return match.group(1) if match else "0.0.0"


# The command line's and the MPI program's own units (src/cli/): not the library's.
PROGRAM_FOLDER = os.path.join("src", "cli")


def library_sources():
    paths = sorted(glob.glob(os.path.join(ROOT, "src", "**", "*.cpp"), recursive=True))
    return [rel for rel in (os.path.relpath(p, ROOT) for p in paths) if os.path.dirname(rel) != PROGRAM_FOLDER]


def module_sources():
    paths = sorted(glob.glob(os.path.join(ROOT, "python", "*.cpp")))
    return [os.path.relpath(p, ROOT) for p in paths]


# All CPUs unless LORVANE_JOBS says how many.
ParallelCompile("LORVANE_JOBS", default=0).install()
os.makedirs(os.path.join(ROOT, WORK), exist_ok=True)
version = project_version()

setup(
    version=version,
    packages=["lorvane"],
    package_dir={"lorvane": "python/lorvane"},
    package_data={"lorvane": ["_lorvane.pyi", "py.typed"]},
    ext_modules=[
        Pybind11Extension(
            "lorvane._lorvane",
            module_sources() + library_sources(),
            include_dirs=["include", "src", "python"],
            libraries=["cadical", "z", "lzma", "bz2", "pthread"],
            define_macros=[("LORVANE_VERSION", '"%s"' % version)],
            extra_compile_args=["-O2"],
            cxx_std=20,
        )
    ],
    options={"build": {"build_base": WORK}, "egg_info": {"egg_base": WORK}},
    zip_safe=False,
)
