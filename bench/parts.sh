#!/usr/bin/env bash
# Sets the part workers against one thread on the two sources where workers
# gain nothing, and checks that they cost nothing either:
#   1. a first part of 1.5 MB and then many tiny parts (PARTS, 1,000,000):
#      the workers' wall-clock time within 1.2 times one thread's;
#   2. 40 MB of prose (MEGABYTES) without a single end-of-part line: the
#      processor time of all threads within 1.05 times one thread's, as a
#      batch converts it; with workers forced, the helpers' search for
#      markers through the whole text shows (no target).
# Each source is converted as a batch would ("automatic": the engine decides)
# and with workers forced ("several"), RUNS times each, medians.
# Usage: bench/parts.sh [BUILD_DIR]   (default: build/; built if needed)
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" 2>/dev/null && pwd || echo "${1:-$top/build}")
parts=${PARTS:-1000000}
megabytes=${MEGABYTES:-40}
runs=${RUNS:-3}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target movrel-parts movrel-corpus >/dev/null
parts_tool="$build/bench/movrel-parts"
corpus="$build/bench/movrel-corpus"

work=$(mktemp -d "${TMPDIR:-/tmp}/movrel-parts-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$top/examples/movreld.txt" "$work/movreld.txt"
cd "$work"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The median of field $2 (wall 3, processor 6) of `movrel-parts MODE SOURCE`.
measure() {
  local mode=$1 field=$2 source=$3
  for _ in $(seq "$runs"); do
    rm -rf out && mkdir out
    "$parts_tool" "$mode" "$source" out/doc | awk -v f="$field" '{ print $f }'
  done | median
}

missed=0
check() {
  local label=$1 what=$2 one=$3 mode=$4 ours=$5 limit=$6 ratio verdict=ok
  ratio=$(awk "BEGIN { print $ours / $one }")
  if [ "$limit" = - ]; then
    verdict="(no target)"
  elif [ "$(awk "BEGIN { print ($ratio <= $limit) }")" -ne 1 ]; then
    verdict=MISSED
    missed=1
  fi
  printf '%-34s %-9s one thread %8.3f s   %-9s %8.3f s   ratio %5.2f (target <= %s) %s\n' \
    "$label" "$what" "$one" "$mode" "$ours" "$ratio" "$limit" "$verdict"
}

"$corpus" movreld.txt tiny-parts tiny.txt "$parts"
one=$(measure one 3 tiny.txt)
for mode in automatic several; do
  check "1.5 MB, then $parts tiny parts" wall "$one" "$mode" "$(measure "$mode" 3 tiny.txt)" 1.2
done
rm -f tiny.txt

"$corpus" movreld.txt no-marker plain.txt "$megabytes"
one=$(measure one 6 plain.txt)
check "$megabytes MB without a marker" processor "$one" automatic "$(measure automatic 6 plain.txt)" 1.05
check "$megabytes MB without a marker" processor "$one" several "$(measure several 6 plain.txt)" -

exit "$missed"
