#!/usr/bin/env bash
# A list of sources split over four processes by GNU parallel gives the same
# documents and result lines as one batch, for sources that set their own
# titles (the title carried from file to file stops at each share).
set -euo pipefail
cli=$1
config=$2
command -v parallel >/dev/null || { echo "GNU parallel is missing (scripts/install-deps.sh installs it)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$config" movreld.txt
mkdir texts one shared
for i in $(seq 1 120); do
    printf '$title Text %d\n$author Writer %d\nA line - with [bold]bold[/bold] & "more".\n' "$i" "$i" >"texts/t${i}x.txt"
    if ((i % 3 == 0)); then printf '[next part]\n$title Part two of %d\nThe second part.\n' "$i" >>"texts/t${i}x.txt"; fi
done
find texts -name '*.txt' | sort >list

mapfile -t sources <list
"$cli" -o one "${sources[@]}" >one.log
shares=$(parallel --will-cite -j 4 -X --dry-run echo <list | wc -l)
[ "$shares" -eq 4 ] || { echo "the list went to $shares processes, not 4"; exit 1; }
parallel --will-cite -j 4 -X "$cli" -o shared <list >shared.log

diff -r one shared
diff <(sort one.log) <(sort shared.log)
[ "$(wc -l <one.log)" -eq 120 ]
echo "120 sources: the documents of 4 shares are those of one batch"
