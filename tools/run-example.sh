#!/usr/bin/env bash
# Builds the solver and runs it on the bundled example instance.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/deps.sh"
lorvane_need_packages
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DLORVANE_TESTS=OFF -DLORVANE_BENCH=OFF >/dev/null
cmake --build "$root/build" --target lorvane -j "$(nproc)" >/dev/null
"$root/build/lorvane" -T 2 "$root/examples/scheduling.wcnf"
