#!/bin/sh
# Builds bench/bench_ipamir.cpp against the liblorvane.a of each build folder
# given (its headers from the build's source tree) and runs the binaries one
# after the other per pattern, in turns (the first build first on one
# pattern, last on the next), printing one table; the digest column is the
# same for every correct build of a pattern that no cap cut short.
#
# bench/ipamir_compare.sh [--cxx CXX] BUILD [BUILD ...] [-- BENCH_OPTIONS]
# BENCH_OPTIONS go to every run, for example -- --cap 30 --extension-clauses
# 400000 --pattern trees,tiny. Exits 1 when a run reported a wrong answer or
# two builds' digests differ.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cxx=${CXX:-g++}
builds=""
while [ $# -gt 0 ]; do
  case $1 in
    --cxx) cxx=$2; shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) builds="$builds $1"; shift ;;
  esac
done
[ -n "$builds" ] || { echo "usage: $0 [--cxx CXX] BUILD [BUILD ...] [-- BENCH_OPTIONS]" >&2; exit 2; }

# The pattern list, from the options (--pattern) or all of them.
patterns="load trees extension ext-inc biobj wcnf tracing tiny"
options=""
while [ $# -gt 0 ]; do
  case $1 in
    --pattern) patterns=$(echo "$2" | tr ',' ' '); [ "$2" = all ] && patterns="load trees extension ext-inc biobj wcnf tracing tiny"; shift 2 ;;
    *) options="$options $1"; shift ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ipamir_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -n 1; }

labels=""
i=0
for build in $builds; do
  build=$(cd "$build" && pwd)
  [ -f "$build/liblorvane.a" ] || { echo "$build: no liblorvane.a" >&2; exit 2; }
  source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
  cadical=$(cache_value "$build" CADICAL_LIBRARY)
  [ -n "$cadical" ] || cadical=-lcadical
  [ -f "$source/include/ipamir.h" ] || { echo "$build: no headers at $source/include" >&2; exit 2; }
  i=$((i + 1))
  label="$i:$(basename "$(dirname "$build")")/$(basename "$build")"
  echo "building against $build ($label)" >&2
  "$cxx" -std=c++20 -O2 -I"$source/include" "$here/bench_ipamir.cpp" "$build/liblorvane.a" \
    "$cadical" -lz -llzma -lbz2 -pthread -o "$work/bench_$i"
  labels="${labels:+$labels }$label"
done

status=0
turn=0
: >"$work/rows"
for pattern in $patterns; do
  order=$(seq 1 "$i")
  [ $((turn % 2)) -eq 1 ] && order=$(seq "$i" -1 1)
  turn=$((turn + 1))
  for j in $order; do
    label=$(echo "$labels" | cut -d' ' -f"$j")
    # shellcheck disable=SC2086 # the options are words
    "$work/bench_$j" --no-header --pattern "$pattern" --build "$label" $options >>"$work/rows" || status=1
  done
done

# One row per pattern and build, in the builds' order; the digests of the
# runs that no cap cut short must agree.
{
  printf 'pattern\tbuild\tload s\tsolves\tmedian s\tmax s\twhole s\tnote\n'
  for pattern in $patterns; do
    for label in $labels; do
      awk -F '\t' -v p="$pattern" -v b="$label" '$1 == p && $2 == b { print $1 "\t" $2 "\t" $3 "\t" $4 "\t" $5 "\t" $6 "\t" $7 "\t" $9 }' "$work/rows"
    done
  done
} | column -t -s "$(printf '\t')"
digests=$(awk -F '\t' '$9 !~ /cap hit|WRONG/ { print $1, $8 }' "$work/rows" | sort -u | awk '{ n[$1]++ } END { for (p in n) if (n[p] > 1) print p }')
if [ -n "$digests" ]; then
  echo "FAILURE: the builds' answers differ on: $digests" >&2
  status=1
fi
exit $status
