#!/usr/bin/env bash
# Takes the guide's pictures of sample documents the way the browser test
# opens them: the samples converted with the default templates, shown by
# headless Chromium. Usage: docs/document-screenshots.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
browser=$(command -v chromium || command -v chromium-browser) || {
    echo "chromium is not installed" >&2
    exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top"/examples/*.txt "$work"
cd "$work"
mkdir out profile
"$build/cli/movrel-cli" -o out welcome.txt bonjour.txt >/dev/null
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$work/profile" --hide-scrollbars)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
for shot in welcome:900 bonjour:660; do
    page=${shot%:*}
    "$browser" "${flags[@]}" --window-size=800,"${shot#*:}" --screenshot="$top/docs/$page.png" \
        "file://$work/out/$page.htm" 2>/dev/null
done
echo "written: docs/welcome.png docs/bonjour.png"
