#!/usr/bin/env bash
# Installs what the program needs, builds the window and the command line, and
# opens the window in examples/, where a template file and sample sources lie
# ready for Convert. Without a display it converts the samples on the command
# line instead and tells how to open the window.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" program

build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVREL_BUILD_UI=ON -DMOVREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target movrel movrel-cli movrel-serve
cd "$top/examples"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  exec "$build/ui/movrel" "$@"
fi

# The template file itself is no sample.
samples=()
for f in *.txt; do
  [ "$f" = movreld.txt ] || samples+=("$f")
done
documents="$build/examples"
mkdir -p "$documents"
echo "No display: converting the samples with movrel-cli instead of opening the window."
"$build/cli/movrel-cli" -o "$documents" "$@" "${samples[@]}"
cat <<TEXT

The documents are in $documents/ (welcome.htm first):
  xdg-open $documents/welcome.htm     # or open it in any browser
To open the window, run ./scripts/run.sh in a desktop session, or under a
virtual display (apt-get install xvfb):
  xvfb-run -a ./scripts/run.sh
TEXT
