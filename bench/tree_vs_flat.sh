#!/usr/bin/env bash
# Times a recursive batch against the same files given flat: FILES small
# sources (about 1 KB each, movrel-corpus) in a tree of folders, converted by
# "movrel-cli -r -o out tree" and by "movrel-cli -o out FILE..." naming every
# one of them. The walk, the folders it reads and the output folders it
# makes are what the first costs beyond the second; the target is at most
# 1.1 times. Each run writes into an empty output folder; the two alternate,
# RUNS times, and the medians are compared. Both must give a result line
# for every source, and the same documents.
# Usage: bench/tree_vs_flat.sh [BUILD_DIR]   (default: build/; built if needed)
# Environment: FILES (10000), FOLDERS (100: the tree's leaf folders, ten to
# a folder above them), RUNS (7). Where the files do not fit on one command
# line (FILES=100000 FOLDERS=1000), the tree alone is timed and checked.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" 2>/dev/null && pwd || echo "${1:-$top/build}")
files=${FILES:-10000}
folders=${FOLDERS:-100}
runs=${RUNS:-7}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target movrel-cli movrel-corpus >/dev/null
cli="$build/cli/movrel-cli"
corpus="$build/bench/movrel-corpus"

work=$(mktemp -d "${TMPDIR:-/tmp}/movrel-tree-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$top/examples/movreld.txt" "$work/movreld.txt"
cd "$work"

# The sources, then spread over the tree: tree/gN/fM/, ten leaves a group.
mkdir small tree
"$corpus" movreld.txt small small "$files"
index=0
for source in small/*.txt; do
  leaf=$((index % folders))
  folder="tree/g$((leaf / 10))/f$leaf"
  [ -d "$folder" ] || mkdir -p "$folder"
  mv "$source" "$folder/"
  index=$((index + 1))
done
rmdir small
find tree -name '*.txt' | sort >list

seconds() {
  local start end
  start=$EPOCHREALTIME
  "$@" >results
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Every source has its result line, and both ways write the same number of
# documents (a source may be split into several).
expected=""
check() {
  local what=$1 lines documents
  lines=$(grep -c ': Ok' results || true)
  documents=$(find out -name '*.htm' | wc -l)
  [ -n "$expected" ] || expected=$documents
  if [ "$lines" -ne "$files" ] || [ "$documents" -ne "$expected" ]; then
    echo "$what: $lines result lines and $documents documents ($expected expected) for $files sources" >&2
    exit 1
  fi
}

# A list too long for one command line (FILES=100000) is no flat batch: the
# tree alone is timed and checked.
if [ "$(wc -c <list)" -gt $(($(getconf ARG_MAX) / 2)) ]; then
  treeTimes=()
  for _ in $(seq "$runs"); do
    rm -rf out && mkdir out
    treeTimes+=("$(seconds "$cli" -q -r -o out tree)")
    check tree
  done
  tree=$(printf '%s\n' "${treeTimes[@]}" | median)
  echo "$files sources of about 1 KB in $folders folders; $runs runs, median (too many to give flat)"
  printf '  tree  (-r -o out tree)  %8.3f s  %8.0f files/s\n' "$tree" "$(awk -v s="$tree" -v n="$files" 'BEGIN { print n / s }')"
  exit 0
fi

mapfile -t sources <list
flatTimes=() treeTimes=()
for _ in $(seq "$runs"); do
  rm -rf out && mkdir out
  flatTimes+=("$(seconds "$cli" -q -o out "${sources[@]}")")
  check flat
  rm -rf out && mkdir out
  treeTimes+=("$(seconds "$cli" -q -r -o out tree)")
  check tree
done
flat=$(printf '%s\n' "${flatTimes[@]}" | median)
tree=$(printf '%s\n' "${treeTimes[@]}" | median)
ratio=$(awk -v t="$tree" -v f="$flat" 'BEGIN { printf "%.3f", t / f }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.1) ? "ok" : "MISSED" }')
echo "$files sources of about 1 KB in $folders folders; $runs runs each, medians"
printf '  flat  (-o out FILE...)  %8.3f s  %8.0f files/s\n' "$flat" "$(awk -v s="$flat" -v n="$files" 'BEGIN { print n / s }')"
printf '  tree  (-r -o out tree)  %8.3f s  %8.0f files/s\n' "$tree" "$(awk -v s="$tree" -v n="$files" 'BEGIN { print n / s }')"
echo "  tree / flat: $ratio (target 1.1 at most): $verdict"
[ "$verdict" = ok ]
