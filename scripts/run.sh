#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window in examples/, where a
# template file and sample sources lie ready for Convert.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
cd "$top/examples"
if [ -x "$build/ui/movrel" ]; then
  exec "$build/ui/movrel" "$@"
fi
# Without the window, convert the samples on the command line (the template
# file itself is no sample).
samples=()
for f in *.txt; do
  [ "$f" = movreld.txt ] || samples+=("$f")
done
exec "$build/cli/movrel-cli" "$@" "${samples[@]}"
