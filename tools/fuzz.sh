#!/usr/bin/env bash
# Fuzzes the instance reader with clang's libFuzzer (ASan + UBSan) for
# SECONDS (default 60) on every core, or on LORVANE_JOBS workers. Fails on
# any finding: a crash, a sanitizer report, a leak, a timeout or an
# out-of-memory stop of the fuzzer itself.
#
# Usage: tools/fuzz.sh [SECONDS]      e.g. tools/fuzz.sh 3600 for an hour
#
# The corpus grown by earlier runs stays in build-fuzz/corpus, so a later run
# goes on from it; the seeds are tests/fuzz/corpus, tests/cnf, examples and
# tests/fuzz/regressions (read only). A finding is written to
# build-fuzz/findings/: after the fix, copy it into tests/fuzz/regressions/,
# where the ordinary test build runs it through the same target.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${LORVANE_JOBS:-$(nproc)}
dir=$root/build-fuzz

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DLORVANE_FUZZ=ON \
    -DLORVANE_SANITIZE=OFF -DLORVANE_TESTS=OFF -DLORVANE_BENCH=OFF -DLORVANE_WERROR=ON >/dev/null || exit 1
cmake --build "$dir" --target fuzz_reader -j "$jobs" >/dev/null || { echo "fuzz build failed" >&2; exit 1; }

rm -rf "$dir/findings"
mkdir -p "$dir/corpus" "$dir/findings"
log=$dir/fuzz.log
# -max_len 1024: under ASan every growth of the variable array copies it, so
# the cost of an input grows with the square of the variable numbers it
# names; a kilobyte keeps the slowest inputs at a few seconds. Fork mode
# ignores crashes, timeouts and out-of-memory stops unless told otherwise.
"$dir/tests/fuzz/fuzz_reader" -fork="$jobs" -max_total_time="$seconds" \
    -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -max_len=1024 -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -dict="$root/tests/fuzz/wcnf.dict" -artifact_prefix="$dir/findings/" \
    "$dir/corpus" "$root/tests/fuzz/corpus" "$root/tests/cnf" "$root/examples" "$root/tests/fuzz/regressions" \
    >"$log" 2>&1
status=$?

# The last progress line: executions, coverage, corpus size.
grep -E '^#[0-9]+: cov:' "$log" | tail -n 1
findings=$(ls -A "$dir/findings" | tr "\n" " ")
if [ "$status" != 0 ] || [ -n "$findings" ]; then
    grep -E 'ERROR|SUMMARY|fuzz_reader:|runtime error' "$log" | grep -v 'failed to allocate' | head -n 20
    echo "fuzzing failed (exit $status); findings in $dir/findings: ${findings:-none}; log: $log" >&2
    exit 1
fi
echo "fuzzing: no findings in $seconds s on $jobs workers"
