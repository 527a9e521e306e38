"""cmake --install of the build folder that holds the binary into a temporary
prefix, then C programs built against what it installed, with find_package
(a small CMake project) and with pkg-config, against the shared and the
static library: examples/library.c and an IPAMIR program. Their answers are
checked against optima known by hand; the shared library must export the
interface's functions and nothing else."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lorvane_e2e as e2e  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.dirname(os.path.abspath(e2e.BINARY))
EXAMPLE = os.path.join(ROOT, "examples", "library.c")

IPAMIR_PROGRAM = r"""
#include <ipamir.h>
#include <stdio.h>

int main(void) {
    void* s = ipamir_init();
    if (s == NULL) return 1;
    /* x1 or x2; x1 costs 5 when true, x2 costs 3 */
    ipamir_add_hard(s, 1); ipamir_add_hard(s, 2); ipamir_add_hard(s, 0);
    ipamir_add_soft_lit(s, 1, 5);
    ipamir_add_soft_lit(s, 2, 3);
    int first = ipamir_solve(s);
    printf("%d %llu %d %d\n", first, (unsigned long long)ipamir_val_obj(s), ipamir_val_lit(s, 1), ipamir_val_lit(s, 2));
    ipamir_assume(s, -1); ipamir_assume(s, -2);
    printf("%d\n", ipamir_solve(s));
    ipamir_add_soft_lit(s, 2, 9); /* now x1 is cheaper */
    int third = ipamir_solve(s);
    printf("%d %llu %d\n", third, (unsigned long long)ipamir_val_obj(s), ipamir_val_lit(s, 1));
    ipamir_release(s);
    return 0;
}
"""
IPAMIR_EXPECTED = "30 3 -1 2\n20\n30 5 1\n"
EXAMPLE_EXPECTED = "optimum cost 1\nx1=1\nx2=0\n"

CONSUMER_CMAKE = """cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES C)
find_package(Lorvane 0.3 REQUIRED)
add_executable(example_shared library.c)
target_link_libraries(example_shared PRIVATE Lorvane::lorvane)
add_executable(example_static library.c)
target_link_libraries(example_static PRIVATE Lorvane::lorvane_static)
add_executable(ipamir_shared ipamir.c)
target_link_libraries(ipamir_shared PRIVATE Lorvane::lorvane)
add_executable(ipamir_static ipamir.c)
target_link_libraries(ipamir_static PRIVATE Lorvane::lorvane_static)
"""


def cache_value(name):
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(re.escape(name) + r"(:[A-Z]+)?=(.*)$", line.strip())
                if m:
                    return m.group(2)
    except OSError:
        pass
    return None


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)


def run_program(path, expected, what):
    p = run([path])
    e2e.check(p.returncode == 0 and p.stdout == expected,
              f"{what}: exit {p.returncode}, output {p.stdout!r} (expected {expected!r}) {p.stderr[-2000:]}")


def needed_libraries(path):
    p = run(["readelf", "-d", path])
    return re.findall(r"Shared library: \[([^\]]+)\]", p.stdout)


def main():
    # The README shows examples/library.c as it is.
    with open(os.path.join(ROOT, "README.md")) as f, open(EXAMPLE) as g:
        e2e.check("```c\n" + g.read() + "```" in f.read(), "README's library example differs from examples/library.c")
    if cache_value("CMAKE_HOME_DIRECTORY") is None:
        print(f"skip: {BUILD} is not a CMake build folder")
        e2e.finish()
    missing = [tool for tool in ("cmake", "cc", "pkg-config", "readelf", "nm") if shutil.which(tool) is None]
    if missing:
        print("skip: missing " + " ".join(missing))
        e2e.finish()
    # A sanitizer build's libraries need their runtime in the programs too.
    sanitize = cache_value("LORVANE_SANITIZE") in ("ON", "TRUE", "1")
    cflags = ["-fsanitize=address,undefined", "-fno-omit-frame-pointer"] if sanitize else []
    libdir = cache_value("CMAKE_INSTALL_LIBDIR") or "lib"

    work = tempfile.mkdtemp(prefix="lorvane-install-")
    try:
        prefix = os.path.join(work, "prefix")
        p = run(["cmake", "--install", BUILD, "--prefix", prefix])
        if not e2e.check(p.returncode == 0, f"cmake --install failed: {p.stdout[-2000:]} {p.stderr[-2000:]}"):
            e2e.finish()
        lib = os.path.join(prefix, libdir)
        for path in ("bin/lorvane", "include/lorvane.h", "include/ipamir.h",
                     f"{libdir}/liblorvane.a", f"{libdir}/liblorvane.so",
                     f"{libdir}/cmake/Lorvane/LorvaneConfig.cmake", f"{libdir}/cmake/Lorvane/LorvaneConfigVersion.cmake",
                     f"{libdir}/pkgconfig/lorvane.pc"):
            e2e.check(os.path.exists(os.path.join(prefix, path)), f"not installed: {path}")

        # The soname carries major.minor; the file the full version.
        shared = os.path.realpath(os.path.join(lib, "liblorvane.so"))
        e2e.check(shared.endswith("liblorvane.so.0.3.0"), f"liblorvane.so is {shared}")
        p = run(["readelf", "-d", shared])
        e2e.check("Library soname: [liblorvane.so.0.3]" in p.stdout, "soname: " + p.stdout[:500])

        # Exported: the interface's functions only (CaDiCaL and the
        # solver's internals stay inside).
        p = run(["nm", "-D", "--defined-only", shared])
        exported = [line.split()[-1].split("@")[0] for line in p.stdout.splitlines() if line.strip()]
        foreign = [name for name in exported if not re.match(r"(lorvane_|ipamir_)|LORVANE_", name)]
        e2e.check(p.returncode == 0 and not foreign, f"exported besides the interface: {foreign[:20]}")
        for name in ("lorvane_new", "lorvane_solve", "lorvane_read", "ipamir_init", "ipamir_solve", "ipamir_val_lit"):
            e2e.check(name in exported, f"{name} not exported")

        p = run([os.path.join(prefix, "bin", "lorvane"), "--version"])
        e2e.check(p.returncode == 0 and "0.3.0" in p.stdout, f"installed lorvane --version: {p.stdout!r} {p.stderr!r}")

        source = os.path.join(work, "consumer")
        os.mkdir(source)
        shutil.copy(EXAMPLE, os.path.join(source, "library.c"))
        with open(os.path.join(source, "ipamir.c"), "w") as f:
            f.write(IPAMIR_PROGRAM)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(CONSUMER_CMAKE)

        # find_package, in a C-only project.
        build = os.path.join(work, "consumer-build")
        flags = " ".join(["-Wall -Wextra -Werror -std=c99"] + cflags)
        p = run(["cmake", "-S", source, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_C_FLAGS={flags}",
                 f"-DCMAKE_EXE_LINKER_FLAGS={' '.join(cflags)}"])
        if e2e.check(p.returncode == 0, f"consumer configure failed: {p.stdout[-3000:]} {p.stderr[-3000:]}"):
            p = run(["cmake", "--build", build, "-j", "4"])
            if e2e.check(p.returncode == 0, f"consumer build failed: {p.stdout[-3000:]} {p.stderr[-3000:]}"):
                for kind in ("shared", "static"):
                    run_program(os.path.join(build, f"example_{kind}"), EXAMPLE_EXPECTED, f"find_package example {kind}")
                    run_program(os.path.join(build, f"ipamir_{kind}"), IPAMIR_EXPECTED, f"find_package ipamir {kind}")
                    linked = needed_libraries(os.path.join(build, f"example_{kind}"))
                    e2e.check(("liblorvane.so.0.3" in linked) == (kind == "shared"), f"{kind} example needs {linked}")

        # pkg-config: the shared library, then the static one with
        # Libs.private.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(lib, "pkgconfig"))
        p = run(["pkg-config", "--cflags", "--libs", "lorvane"], env=env)
        e2e.check(p.returncode == 0, f"pkg-config: {p.stderr}")
        shared_flags = p.stdout.split()
        p = run(["pkg-config", "--static", "--libs", "lorvane"], env=env)
        static_flags = [("-l:liblorvane.a" if flag == "-llorvane" else flag) for flag in p.stdout.split()]
        e2e.check("-lcadical" in static_flags and "-lz" in static_flags, f"Libs.private: {static_flags}")
        cflags_only = run(["pkg-config", "--cflags", "lorvane"], env=env).stdout.split()
        for name, program, expected in (("library", EXAMPLE, EXAMPLE_EXPECTED),
                                        ("ipamir", os.path.join(source, "ipamir.c"), IPAMIR_EXPECTED)):
            out = os.path.join(work, f"{name}_pc_shared")
            p = run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", *cflags, program, "-o", out, *shared_flags,
                     f"-Wl,-rpath,{lib}"])
            if e2e.check(p.returncode == 0, f"pkg-config shared build of {name}: {p.stderr[-3000:]}"):
                run_program(out, expected, f"pkg-config {name} shared")
            out = os.path.join(work, f"{name}_pc_static")
            p = run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", *cflags, *cflags_only, program, "-o", out,
                     *static_flags])
            if e2e.check(p.returncode == 0, f"pkg-config static build of {name}: {p.stderr[-3000:]}"):
                run_program(out, expected, f"pkg-config {name} static")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    e2e.finish()


if __name__ == "__main__":
    main()
