#!/usr/bin/env bash
# Measures movrel-cli against the floor of copying the same bytes, in one run:
#   1. one large source (LF, then CR LF): movrel-cli against cat, MB/s of each,
#      the ratio of their medians, and movrel-cli's peak memory;
#   2. a batch of small sources: movrel-cli against cp -r of their folder;
#   3. when the window is built: the window's batch against movrel-cli on the
#      same files, the small sources and one large source (the window's time
#      is its batch alone, as movrel-window-batch measures it).
# Usage: bench/throughput.sh [BUILD_DIR]   (default: build/; built if needed)
# Environment: MEGABYTES (50), FILES (10000), RUNS (5).
set -euo pipefail
export LC_ALL=C  # a decimal point, not a comma, in the times
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" 2>/dev/null && pwd || echo "${1:-$top/build}")
megabytes=${MEGABYTES:-50}
files=${FILES:-10000}
runs=${RUNS:-5}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target movrel-cli movrel-corpus >/dev/null
cli="$build/cli/movrel-cli"
corpus="$build/bench/movrel-corpus"

config="$top/examples/movreld.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/movrel-throughput-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$config" "$work/movreld.txt"
cd "$work"

# Seconds that the command takes, its output going to the file $1.
seconds() {
  local out=$1 start end
  shift
  start=$EPOCHREALTIME
  "$@" >"$out"
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

calc() { awk "BEGIN { print $1 }"; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints the figures of one comparison and whether the ratio meets its target;
# returns false when it does not.
report() {
  local label=$1 floor=$2 floorTime=$3 ours=$4 ourTime=$5 limit=$6 megabytes=$7
  local ratio verdict=ok
  ratio=$(calc "$ourTime / $floorTime")
  [ "$(calc "$ratio <= $limit")" -eq 1 ] || verdict=MISSED
  if [ -n "$megabytes" ]; then
    printf '%-28s %-8s %8.1f MB/s   movrel-cli %8.1f MB/s   ratio %5.2f (target <= %s) %s\n' "$label" "$floor" \
      "$(calc "$megabytes / $floorTime")" "$(calc "$megabytes / $ourTime")" "$ratio" "$limit" "$verdict"
  else
    printf '%-28s %-8s %8.3f s      movrel-cli %8.3f s      ratio %5.2f (target <= %s) %s\n' "$label" "$floor" \
      "$floorTime" "$ourTime" "$ratio" "$limit" "$verdict"
  fi
  [ "$verdict" = ok ]
}

missed=0
echo "configuration: ${config#"$top"/}; $runs runs each, medians"

# 1. One large source.
for ending in lf crlf; do
  source="large-$ending.txt"
  "$corpus" movreld.txt large "$source" "$megabytes" "$ending"
  size=$(stat -c %s "$source")
  mb=$(calc "$size / 1048576")
  catTimes=() cliTimes=()
  for _ in $(seq "$runs"); do
    rm -f copy.txt
    catTimes+=("$(seconds copy.txt cat "$source")")
    rm -rf out && mkdir out
    cliTimes+=("$(seconds /dev/null "$cli" -o out "$source")")
  done
  catMedian=$(printf '%s\n' "${catTimes[@]}" | median)
  cliMedian=$(printf '%s\n' "${cliTimes[@]}" | median)
  report "large source, $ending, $(printf %.0f "$mb") MB" cat "$catMedian" movrel-cli "$cliMedian" 3 "$mb" || missed=1

  rm -rf out && mkdir out
  peak=$(/usr/bin/time -f %M "$cli" -o out "$source" 2>&1 >/dev/null | tail -n 1)
  largest=$(find out -name '*.htm' -printf '%s\n' | sort -n | tail -n 1)
  limit=$((largest * 3 / 2 / 1024 + 16 * 1024))
  verdict=ok
  [ "$peak" -le "$limit" ] || { verdict=MISSED; missed=1; }
  printf '%-28s peak %d KB, largest document %d KB: limit 1.5 x %d KB + 16 MB = %d KB %s\n' \
    "  memory" "$peak" $((largest / 1024)) $((largest / 1024)) "$limit" "$verdict"
  rm -f "$source" copy.txt
  rm -rf out
done

# 2. Many small sources.
mkdir small
"$corpus" movreld.txt small small "$files"
cpTimes=() cliTimes=()
for _ in $(seq "$runs"); do
  rm -rf copy
  cpTimes+=("$(seconds /dev/null cp -r small copy)")
  rm -rf out && mkdir out
  cliTimes+=("$(seconds /dev/null "$cli" -o out small/*.txt)")
done
cpMedian=$(printf '%s\n' "${cpTimes[@]}" | median)
cliMedian=$(printf '%s\n' "${cliTimes[@]}" | median)
report "$files files of about 1 KB" "cp -r" "$cpMedian" movrel-cli "$cliMedian" 3 "" || missed=1

# 3. The window's batch against movrel-cli.
window="$build/bench/movrel-window-batch"
if cmake --build "$build" --target movrel-window-batch >/dev/null 2>&1 && [ -x "$window" ]; then
  "$corpus" movreld.txt large large-lf.txt "$megabytes"
  for batch in small large; do
    if [ "$batch" = small ]; then
      sources=(small/*.txt)
      label="window, $files files"
    else
      sources=(large-lf.txt)
      label="window, $megabytes MB source"
    fi
    cliTimes=() winTimes=()
    for _ in $(seq "$runs"); do
      rm -rf out && mkdir out
      cliTimes+=("$(seconds /dev/null "$cli" -o out "${sources[@]}")")
      rm -rf out && mkdir out
      winTimes+=("$(QT_QPA_PLATFORM=offscreen "$window" out "${sources[@]}" 2>/dev/null)")
    done
    cliMedian=$(printf '%s\n' "${cliTimes[@]}" | median)
    winMedian=$(printf '%s\n' "${winTimes[@]}" | median)
    ratio=$(calc "$winMedian / $cliMedian")
    verdict=ok
    [ "$(calc "$ratio <= 1.2")" -eq 1 ] || { verdict=MISSED; missed=1; }
    printf '%-28s movrel-cli %8.3f s   window %8.3f s   ratio %5.2f (target <= 1.2) %s\n' "$label" \
      "$cliMedian" "$winMedian" "$ratio" "$verdict"
  done
  rm -f large-lf.txt
else
  echo "window: not built here (no Qt window in $build), not measured"
fi

exit "$missed"
