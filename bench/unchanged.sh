#!/usr/bin/env bash
# Times converting a large source over its own documents of the run before,
# while a writer keeps the disk busy, against cat over its copy of the run
# before; each row's runs alternated with cat's, medians:
#   new        into an empty folder, against cat into a new file;
#   unchanged  over documents that come out byte for byte as they are;
#   changed    over documents whose frame differs (the two template files
#              alternate), so that every document is written anew.
# On ext4 a rename over an existing file, like a truncation, starts writing
# the new file's data out at once, so a busy disk makes each replaced
# document wait; cat over its copy pays that once, for one file.
# Usage: bench/unchanged.sh [BUILD_DIR]   (default: build/; built if needed)
# Environment: MEGABYTES (50), RUNS (7), BUSY (1: the writer runs; 0: it does
# not), TMPDIR (the folder measured in: it must be on the disk to measure).
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" 2>/dev/null && pwd || echo "${1:-$top/build}")
megabytes=${MEGABYTES:-50}
runs=${RUNS:-7}
busy=${BUSY:-1}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target movrel-cli movrel-corpus >/dev/null
cli="$build/cli/movrel-cli"
corpus="$build/bench/movrel-corpus"

work=$(mktemp -d "${TMPDIR:-/tmp}/movrel-unchanged-XXXXXX")
writer=
S_cleanUp() {
  if [ -n "$writer" ]; then kill "$writer" 2>/dev/null || true; wait "$writer" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap S_cleanUp EXIT
cd "$work"
cp "$top/examples/movreld.txt" movreld.txt
# The second template file differs in the end frame only: every document changes.
sed 's|</html>|</html><!-- changed -->|' movreld.txt >changed.txt
cmp -s movreld.txt changed.txt && { echo "no </html> in the end frame to change" >&2; exit 1; }
"$corpus" movreld.txt large source.txt "$megabytes"
mb=$(awk -v s="$(stat -c %s source.txt)" 'BEGIN { print s / 1048576 }')

# Seconds that the command takes, its standard output going to the file $1.
seconds() {
  local out=$1 start end
  shift
  start=$EPOCHREALTIME
  "$@" >"$out"
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A writer that keeps the disk's queue full: 256 MB written and flushed, again
# and again, until it is ended.
if [ "$busy" = 1 ]; then
  (while :; do dd if=/dev/zero of=busy.bin bs=1M count=256 conv=fdatasync 2>/dev/null; done) &
  writer=$!
  sleep 1
fi

mkdir parts
"$cli" -q -o parts source.txt >/dev/null
echo "source: $(printf %.0f "$mb") MB, $(find parts -name '*.htm' | wc -l) documents;" \
  "busy disk: $([ "$busy" = 1 ] && echo yes || echo no); $runs runs each, medians"
rm -rf parts

missed=0
for mode in new unchanged changed; do
  rm -rf out copy.txt && mkdir out
  if [ "$mode" != new ]; then
    cat source.txt >copy.txt
    "$cli" -q -o out source.txt >/dev/null
  fi
  catTimes=() cliTimes=()
  config=movreld.txt
  for _ in $(seq "$runs"); do
    if [ "$mode" = new ]; then rm -rf out copy.txt && mkdir out; fi
    if [ "$mode" = changed ]; then [ "$config" = movreld.txt ] && config=changed.txt || config=movreld.txt; fi
    catTimes+=("$(seconds copy.txt cat source.txt)")
    cliTimes+=("$(seconds /dev/null "$cli" -q --config "$config" -o out source.txt)")
  done
  catMedian=$(printf '%s\n' "${catTimes[@]}" | median)
  cliMedian=$(printf '%s\n' "${cliTimes[@]}" | median)
  ratio=$(awk -v c="$cliMedian" -v f="$catMedian" 'BEGIN { printf "%.2f", c / f }')
  limit=
  [ "$mode" = unchanged ] && limit=1.5
  verdict=
  if [ -n "$limit" ]; then
    if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then verdict="(target <= $limit) ok"; else
      verdict="(target <= $limit) MISSED"
      missed=1
    fi
  fi
  printf '%-10s cat %8.3f s   movrel-cli %8.3f s   ratio %5.2f %s\n' "$mode" "$catMedian" "$cliMedian" "$ratio" \
    "$verdict"
done
exit "$missed"
