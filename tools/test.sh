#!/usr/bin/env bash
# Builds Lorvane and runs every test twice: in a release build with g++, and in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer. A clang build
# checks that the code also compiles warning-free there, and the reader and
# the whole solver are fuzzed for 60 s in all (tools/fuzz.sh). Every option
# is set on every run, so that no folder keeps a setting that another script
# made.
# Set LORVANE_LONG=1 for the long end-to-end runs over every benchmark instance,
# LORVANE_JOBS=N to use N cores instead of all.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/deps.sh"
lorvane_need_packages --tests || exit 1
jobs=${LORVANE_JOBS:-$(nproc)}

build() {  # dir, cmake options...
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -DLORVANE_WERROR=ON "$@" >/dev/null || return 1
    cmake --build "$root/$dir" -j "$jobs" 2>&1 | grep -vE '^\[[0-9]+/[0-9]+\]|^\[ *[0-9]+%\]'
    [ "${PIPESTATUS[0]}" = 0 ] || { echo "build in $dir failed" >&2; return 1; }
}

status=0
# The release build also builds the Python module, whose tests run with it.
build build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
    -DLORVANE_TESTS=ON -DLORVANE_BENCH=ON -DLORVANE_SANITIZE=OFF -DLORVANE_FUZZ=OFF -DLORVANE_PYTHON=ON || exit 1
build build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DLORVANE_TESTS=OFF -DLORVANE_BENCH=ON -DLORVANE_SANITIZE=OFF -DLORVANE_FUZZ=OFF -DLORVANE_PYTHON=OFF || exit 1
build build-san -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
    -DLORVANE_TESTS=ON -DLORVANE_BENCH=OFF -DLORVANE_SANITIZE=ON -DLORVANE_FUZZ=OFF -DLORVANE_PYTHON=OFF || exit 1

echo "== tests, release build"
(cd "$root/build" && ctest --output-on-failure --no-tests=error -j "$jobs") || status=1
echo "== tests, sanitizer build"
(cd "$root/build-san" && ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 ctest --output-on-failure --no-tests=error -j "$jobs") || status=1
echo "== fuzzing the reader and the solver"
LORVANE_JOBS=$jobs bash "$root/tools/fuzz.sh" 60 || status=1
exit $status
