#!/usr/bin/env bash
# Builds the solver and runs it on the bundled example instance. It builds in
# a folder of its own, build-example/, so that it never shares a configuration
# (tests off) with the folders of tools/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/deps.sh"
lorvane_need_packages
cmake -S "$root" -B "$root/build-example" -DCMAKE_BUILD_TYPE=Release -DLORVANE_TESTS=OFF -DLORVANE_BENCH=OFF \
    -DLORVANE_SANITIZE=OFF -DLORVANE_FUZZ=OFF >/dev/null
cmake --build "$root/build-example" --target lorvane -j "$(nproc)" >/dev/null
"$root/build-example/lorvane" -T 2 "$root/examples/scheduling.wcnf"
