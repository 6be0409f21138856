#!/usr/bin/env bash
# Measures movrel-cli against the floor of copying the same bytes, in one run:
#   1. one large source (LF, then CR LF): movrel-cli against cat, MB/s of each,
#      the ratio of their medians, and movrel-cli's peak memory;
#   2. a batch of small sources: movrel-cli against cp -r of their folder;
#   3. when the window is built: the window's batch against movrel-cli on the
#      same files, the small sources and one large source (the window's time
#      is its batch alone, as movrel-window-batch measures it);
#   4. real text without an end-of-part line, one document (licences,
#      changelogs, copyright files, READMEs and NEWS of /usr/share, repeated
#      to the size): once into an empty folder and once over the document of
#      the run before, against cat into a new file and over the copy before,
#      and movrel-cli's peak memory.
# Usage: bench/throughput.sh [BUILD_DIR]   (default: build/; built if needed)
# Environment: MEGABYTES (50), FILES (10000), RUNS (5), CASES (the cases to
# run of "large small window real", all of them), REAL_MEGABYTES ("4 40 400"),
# TEXT_ROOT (/usr/share: the folder whose common-licenses/ and doc/ give the real text).
set -euo pipefail
export LC_ALL=C  # a decimal point, not a comma, in the times
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" 2>/dev/null && pwd || echo "${1:-$top/build}")
megabytes=${MEGABYTES:-50}
files=${FILES:-10000}
runs=${RUNS:-5}
cases=" ${CASES:-large small window real} "
realSizes=${REAL_MEGABYTES:-4 40 400}
textRoot=${TEXT_ROOT:-/usr/share}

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

# Whether case $1 is one of those asked for.
wanted() { [[ "$cases" == *" $1 "* ]]; }

# The peak memory of converting $1 into an empty folder against its limit,
# 1.5 times its largest document plus 16 MB; returns false when it passes it.
check_memory() {
  local source=$1 peak largest limit verdict=ok
  rm -rf out && mkdir out
  peak=$(/usr/bin/time -f %M "$cli" -q -o out "$source" 2>&1 >/dev/null | tail -n 1)
  largest=$(find out -name '*.htm' -printf '%s\n' | sort -n | tail -n 1)
  limit=$((largest * 3 / 2 / 1024 + 16 * 1024))
  [ "$peak" -le "$limit" ] || verdict=MISSED
  printf '%-28s peak %d KB, largest document %d KB: limit 1.5 x %d KB + 16 MB = %d KB %s\n' \
    "  memory" "$peak" $((largest / 1024)) $((largest / 1024)) "$limit" "$verdict"
  # What a one-document row measures: prose is about 1.7 times its source, a
  # preformatted block about 1.1.
  if [ "$(find out -name '*.htm' | wc -l)" -eq 1 ]; then
    printf '%-28s %.2f times its source\n' "  document" "$(calc "$largest / $(stat -c %s "$source")")"
  fi
  rm -rf out
  [ "$verdict" = ok ]
}

# 1. One large source.
for ending in lf crlf; do
  wanted large || break
  source="large-$ending.txt"
  "$corpus" movreld.txt large "$source" "$megabytes" "$ending"
  size=$(stat -c %s "$source")
  mb=$(calc "$size / 1048576")
  catTimes=() cliTimes=()
  for _ in $(seq "$runs"); do
    rm -f copy.txt
    catTimes+=("$(seconds copy.txt cat "$source")")
    rm -rf out && mkdir out
    cliTimes+=("$(seconds /dev/null "$cli" -q -o out "$source")")
  done
  catMedian=$(printf '%s\n' "${catTimes[@]}" | median)
  cliMedian=$(printf '%s\n' "${cliTimes[@]}" | median)
  report "large source, $ending, $(printf %.0f "$mb") MB" cat "$catMedian" movrel-cli "$cliMedian" 3 "$mb" || missed=1
  check_memory "$source" || missed=1
  rm -f "$source" copy.txt
done

# 2. Many small sources (the window's batch converts them too).
if wanted small || wanted window; then
  mkdir small
  "$corpus" movreld.txt small small "$files"
fi
if wanted small; then
  cpTimes=() cliTimes=()
  for _ in $(seq "$runs"); do
    rm -rf copy
    cpTimes+=("$(seconds /dev/null cp -r small copy)")
    rm -rf out && mkdir out
    cliTimes+=("$(seconds /dev/null "$cli" -q -o out small/*.txt)")
  done
  cpMedian=$(printf '%s\n' "${cpTimes[@]}" | median)
  cliMedian=$(printf '%s\n' "${cliTimes[@]}" | median)
  report "$files files of about 1 KB" "cp -r" "$cpMedian" movrel-cli "$cliMedian" 1.5 "" || missed=1
  rm -rf copy out
fi

# 3. The window's batch against movrel-cli.
window="$build/bench/movrel-window-batch"
if ! wanted window; then
  :
elif cmake --build "$build" --target movrel-window-batch >/dev/null 2>&1 && [ -x "$window" ]; then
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
      cliTimes+=("$(seconds /dev/null "$cli" -q -o out "${sources[@]}")")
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
rm -rf small

# 4. Real text, one document: the pool of bench/real_pool.sh, written
# again and again to the size and cut after a line feed.
real_text() {
  local target=$1 megabytes=$2
  if [ ! -s pool.txt ]; then
    TEXT_ROOT=$textRoot "$top/bench/real_pool.sh" "$cli" "$marker" pool.txt || return 1
  fi
  local bytes=$((megabytes * 1048576)) poolBytes copies
  poolBytes=$(stat -c %s pool.txt)
  copies=$(((bytes + poolBytes - 1) / poolBytes))
  # Cut after the last whole line; the copies head stops end on a broken pipe.
  for _ in $(seq "$copies"); do cat pool.txt; done 2>/dev/null | head -c "$bytes" | sed '$ d' >"$target" || true
  [ -s "$target" ]
}

# Median seconds of $runs pairs of cat of $1 into a new file and movrel-cli
# into an empty folder ("new"), or each over its own result of the run before
# ("over"), alternated so that both see the same machine. Sets catMedian and
# cliMedian.
time_pairs() {
  local source=$1 mode=$2 catTimes=() cliTimes=()
  rm -rf out copy.txt && mkdir out
  if [ "$mode" = over ]; then
    cat "$source" >copy.txt
    "$cli" -q -o out "$source" >/dev/null
  fi
  for _ in $(seq "$runs"); do
    if [ "$mode" = new ]; then rm -f copy.txt; fi
    catTimes+=("$(seconds copy.txt cat "$source")")
    if [ "$mode" = new ]; then rm -rf out && mkdir out; fi
    cliTimes+=("$(seconds /dev/null "$cli" -q -o out "$source")")
  done
  catMedian=$(printf '%s\n' "${catTimes[@]}" | median)
  cliMedian=$(printf '%s\n' "${cliTimes[@]}" | median)
  rm -rf out copy.txt
}

if wanted real; then
  # The content of the EOF.Marker section, trimmed; the marker itself may begin with "[".
  marker=$(sed -n '/^\[EOF\.Marker\]/,/^\[\/EOF\.Marker\]/ { /^\[\/\{0,1\}EOF\.Marker\]/ !p }' movreld.txt |
    sed 's/^[[:blank:]]*//; s/[[:blank:]]*$//' | head -n 1)
  [ -n "$marker" ] || { echo "no end-of-part marker in movreld.txt" >&2; exit 1; }
  for size in $realSizes; do
    source="real-$size.txt"
    real_text "$source" "$size" || { missed=1; break; }
    mb=$(calc "$(stat -c %s "$source") / 1048576")
    for mode in new over; do
      [ "$mode" = new ] && label="real text, $size MB, new" || label="real text, $size MB, over"
      time_pairs "$source" "$mode"
      report "$label" cat "$catMedian" movrel-cli "$cliMedian" 4 "$mb" || missed=1
    done
    check_memory "$source" || missed=1
    rm -f "$source"
  done
  rm -f pool.txt
fi

exit "$missed"
