#!/usr/bin/env bash
# Writes the pool of real text that the benchmarks cut their sources from:
# the licences, changelogs, copyright files, READMEs and NEWS files of
# TEXT_ROOT (/usr/share) in a fixed order, with any line equal to MARKER (the
# end-of-part marker of the templates measured), Ctrl-Z (which ends a text)
# and zero bytes left out. A text that leaves a preformatted or raw-HTML
# block open ("dl[pre]open" in a changelog) is left out whole: the block would
# take in the whole rest of the pool, and the figures would measure a
# preformatted block. The converter itself tells which do, in one batch of
# the texts, each its own source, with their bytes above 127 left out (their
# UTF-8 warnings would come first, and only the first ten are told).
# Usage: bench/real_pool.sh CLI MARKER OUT   (run where the templates are movreld.txt)
set -euo pipefail
cli=$1 marker=$2 out=$3
textRoot=${TEXT_ROOT:-/usr/share}
work=$(mktemp -d "${TMPDIR:-/tmp}/movrel-pool-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/as-is" "$work/ascii" "$work/checked"
count=0
{
  ls "$textRoot"/common-licenses/* 2>/dev/null || true
  find "$textRoot/doc" -type f \( -name copyright -o -name 'changelog*' -o -name 'README*' -o -name 'NEWS*' \) \
    2>/dev/null | sort
} | while read -r file; do
  count=$((count + 1))
  name=$(printf 'text%05d.txt' "$count")
  case $file in
    *.gz) zcat -- "$file" 2>/dev/null || true ;;
    *) cat -- "$file" 2>/dev/null || true ;;
  esac | grep -a -v -x -F "$marker" | tr -d '\000\032' >"$work/as-is/$name" || true
  tr -d '\200-\377' <"$work/as-is/$name" >"$work/ascii/$name"
done
{ "$cli" -o "$work/checked" "$work"/ascii/*.txt 2>&1 >/dev/null || true; } |
  sed -n 's|^.*/ascii/\([^:]*\):[0-9]*: warning: .* is not closed before the end of the text$|\1|p' |
  sort -u >"$work/open-blocks.txt"
for file in "$work"/as-is/*.txt; do
  grep -q -x -F "${file##*/}" "$work/open-blocks.txt" || cat "$file"
done >"$out"
echo "  pool: $(($(stat -c %s "$out") / 1048576)) MB of $(find "$work/as-is" -name '*.txt' | wc -l) texts;" \
  "$(wc -l <"$work/open-blocks.txt") left out for a block they leave open"
[ -s "$out" ] || { echo "no text in $textRoot to build the real-text cases from" >&2; exit 1; }
