#!/usr/bin/env bash
# Counts the instructions of movrel-cli under callgrind (which machine noise
# does not move), whole runs, for every template set of the benchmarks on
# stretches of 4 MB of real text (from the 0th, 40th, 100th and 160th
# megabyte of the pool of bench/real_pool.sh, as far as it reaches), and
# prints them a byte and a line of the source.
# Usage: bench/instructions.sh [BUILD_DIR]   (default: build/; built if needed)
# Environment: POOL (a pool to cut from instead of building one), OFFSETS
# ("0 40 100 160", megabytes), CONFIGS (the template files: the default ones,
# bench/punctuation-markers.txt and bench/prose-markers.txt).
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" 2>/dev/null && pwd || echo "${1:-$top/build}")
offsets=${OFFSETS:-0 40 100 160}
configs=${CONFIGS:-$top/examples/movreld.txt $top/bench/punctuation-markers.txt $top/bench/prose-markers.txt}
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target movrel-cli >/dev/null
cli="$build/cli/movrel-cli"

work=$(mktemp -d "${TMPDIR:-/tmp}/movrel-instructions-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$top/examples/movreld.txt" "$work/movreld.txt"
cd "$work"
pool=${POOL:-}
if [ -z "$pool" ]; then
  "$top/bench/real_pool.sh" "$cli" "[next part]" pool.txt
  pool=$work/pool.txt
fi

poolBytes=$(stat -c %s "$pool")
printf '%-26s %9s %12s %8s %8s\n' "templates" "stretch" "instructions" "a byte" "a line"
for offset in $offsets; do
  start=$((offset * 1048576))
  [ $((start + 4194304)) -le "$poolBytes" ] || continue
  # From the line after the cut to the last whole line; head ends tail on a broken pipe.
  tail -c +$((start + 1)) "$pool" 2>/dev/null | head -c 4194304 |
    { if [ "$offset" -eq 0 ]; then cat; else sed '1 d'; fi; } | sed '$ d' >stretch.txt || true
  bytes=$(stat -c %s stretch.txt)
  lines=$(wc -l <stretch.txt)
  for config in $configs; do
    rm -rf out && mkdir out
    valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$cli" -q --config "$config" -o out \
      stretch.txt >/dev/null 2>valgrind.log
    count=$(sed -n 's/^summary: //p; s/^totals: //p' callgrind.out | head -n 1)
    printf '%-26s %6d MB %12d %8.2f %8.1f\n' "${config##*/}" "$offset" "$count" \
      "$(awk -v c="$count" -v b="$bytes" 'BEGIN { print c / b }')" \
      "$(awk -v c="$count" -v l="$lines" 'BEGIN { print c / l }')"
  done
done
