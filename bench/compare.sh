#!/usr/bin/env bash
# Sets builds of movrel-cli side by side on one source: their runs alternate,
# each into an empty folder, and the medians of wall-clock and processor
# time (user and system, all threads) are printed for each. On a shared
# machine whose speed drifts by half within an hour, only runs side by side
# tell one build from another.
# Usage: bench/compare.sh RUNS SOURCE CLI [CLI...]
#   e.g. bench/compare.sh 15 /tmp/large.txt /tmp/old/cli/movrel-cli build/cli/movrel-cli
# The source's folder must hold the movreld.txt to convert with.
set -euo pipefail
export LC_ALL=C
[ $# -ge 3 ] || {
  echo "usage: $0 RUNS SOURCE CLI [CLI...]" >&2
  exit 2
}
runs=$1 source=$(realpath "$2")
shift 2
clis=()
for cli in "$@"; do clis+=("$(realpath "$cli")"); done

work=$(mktemp -d "${TMPDIR:-/tmp}/movrel-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$(dirname "$source")"

# Seconds of processor time in a snapshot of the shell's `times` (taken by
# the builtin itself, redirected, so no other child runs between snapshots).
cpu_of() {
  tail -n 1 "$1" | awk '{ total = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] } printf "%.4f\n", total }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A wall cpu
for _ in $(seq "$runs"); do
  for cli in "${clis[@]}"; do
    rm -rf "$work/out" && mkdir "$work/out"
    times >"$work/before"
    start=$EPOCHREALTIME
    "$cli" -o "$work/out" "$source" >/dev/null
    end=$EPOCHREALTIME
    times >"$work/after"
    before=$(cpu_of "$work/before") after=$(cpu_of "$work/after")
    wall[$cli]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') "
    cpu[$cli]+="$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.4f", b - a }') "
  done
done
printf '%-10s %-10s %s\n' wall cpu build
for cli in "${clis[@]}"; do
  printf '%-10s %-10s %s\n' "$(tr ' ' '\n' <<<"${wall[$cli]}" | grep . | median)" \
    "$(tr ' ' '\n' <<<"${cpu[$cli]}" | grep . | median)" "$cli"
done
