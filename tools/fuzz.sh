#!/usr/bin/env bash
# Fuzzes with clang's libFuzzer (ASan + UBSan) for SECONDS in all (default
# 60), half each for two targets, one after the other, each on every core or
# on LORVANE_JOBS workers:
#   fuzz_reader  the instance reader: both text formats, the links of what it
#                reads, simplification and the writer's round trip, and the
#                same bytes read as a file in pieces on several threads and in
#                blocks of every size, each read giving the one-thread read's
#                instance or error;
#   fuzz_solver  the whole solver through its C interface (include/lorvane.h)
#                on instances of at most 16 variables, the seed and settings
#                taken from the first bytes, every claim of the result checked
#                against brute force with exact costs.
# Fails on any finding: a crash, a failed check, a sanitizer report, a leak,
# a timeout or an out-of-memory stop of the fuzzer itself.
#
# Usage: tools/fuzz.sh [SECONDS [TARGET...]]   e.g. tools/fuzz.sh 3600 for an hour,
#        tools/fuzz.sh 600 fuzz_solver for ten minutes of the solver alone
#
# The corpora grown by earlier runs stay in build-fuzz/corpus (the reader's)
# and build-fuzz/solver-corpus, so a later run goes on from them. The seeds
# (read only) are, for the reader, tests/fuzz/corpus, tests/cnf, examples and
# tests/fuzz/regressions; for the solver, tests/fuzz/solver_corpus, tests/cnf
# and tests/fuzz/solver_regressions. A finding is written to
# build-fuzz/findings/, its name starting with the target's: after the fix,
# copy it into tests/fuzz/regressions/ or tests/fuzz/solver_regressions/,
# where the ordinary test build runs it through the same target.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} = 0 ] && targets=(fuzz_reader fuzz_solver)
jobs=${LORVANE_JOBS:-$(nproc)}
dir=$root/build-fuzz

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DLORVANE_FUZZ=ON \
    -DLORVANE_SANITIZE=OFF -DLORVANE_TESTS=OFF -DLORVANE_BENCH=OFF -DLORVANE_WERROR=ON >/dev/null || exit 1
cmake --build "$dir" --target "${targets[@]}" -j "$jobs" >/dev/null || { echo "fuzz build failed" >&2; exit 1; }

rm -rf "$dir/findings"
mkdir -p "$dir/findings"
each=$((seconds / ${#targets[@]}))
[ "$each" -ge 1 ] || each=1
status=0
for target in "${targets[@]}"; do
    case $target in
    fuzz_reader)
        corpus=$dir/corpus
        seeds=("$root/tests/fuzz/corpus" "$root/tests/cnf" "$root/examples" "$root/tests/fuzz/regressions") ;;
    fuzz_solver)
        corpus=$dir/solver-corpus
        seeds=("$root/tests/fuzz/solver_corpus" "$root/tests/cnf" "$root/tests/fuzz/solver_regressions") ;;
    *)
        echo "unknown fuzz target: $target" >&2
        exit 1 ;;
    esac
    mkdir -p "$corpus"
    log=$dir/$target.log
    # -max_len 1024: under ASan every growth of the variable array copies it,
    # so the cost of an input grows with the square of the variable numbers
    # it names; a kilobyte keeps the slowest inputs at a few seconds. Fork
    # mode ignores crashes, timeouts and out-of-memory stops unless told
    # otherwise.
    "$dir/tests/fuzz/$target" -fork="$jobs" -max_total_time="$each" \
        -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
        -max_len=1024 -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -dict="$root/tests/fuzz/wcnf.dict" -artifact_prefix="$dir/findings/$target-" \
        "$corpus" "${seeds[@]}" >"$log" 2>&1
    code=$?

    # The last progress line: executions, coverage, corpus size.
    echo "$target: $(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1)"
    count=$(cd "$dir/findings" && ls -A | grep -c "^$target-")
    found=$(cd "$dir/findings" && ls -A | grep "^$target-" | head -n 5 | tr "\n" " ")
    if [ "$code" != 0 ] || [ "$count" != 0 ]; then
        grep -E "ERROR|SUMMARY|$target:|runtime error" "$log" | grep -v 'failed to allocate' | head -n 20
        echo "fuzzing $target failed (exit $code); $count findings in $dir/findings (${found:-none}); log: $log" >&2
        status=1
    fi
done
[ "$status" = 0 ] && echo "fuzzing: no findings in $each s for each of ${targets[*]} on $jobs workers"
exit $status
