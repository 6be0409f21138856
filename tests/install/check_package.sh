#!/usr/bin/env bash
# Packs the build with CPack into a .deb and checks the package: its name and
# version, the files it holds, and that its movrel-cli runs once unpacked.
# Usage: check_package.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log"
    fail "cpack"
}
packages=("$out"/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "expected one .deb in $out"
deb=${packages[0]}

[ "$(dpkg-deb -f "$deb" Package)" = movrel ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 1.02 ] || fail "package version"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/movrel-cli ./usr/share/movrel/movreld.txt ./usr/share/applications/movrel.desktop \
    ./usr/share/icons/hicolor/scalable/apps/movrel.svg ./usr/share/man/man1/movrel-cli.1.gz; do
    grep -qF " $f" <<<"$contents" || fail "the package lacks $f"
done

dpkg-deb -x "$deb" "$out/root"
"$out/root/usr/bin/movrel-cli" --version >/dev/null || fail "the packed movrel-cli does not run"
echo "packed and checked: $(basename "$deb")"
