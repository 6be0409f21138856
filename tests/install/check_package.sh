#!/usr/bin/env bash
# Packs the build with CPack into a .deb and checks the package: its name and
# version, the files it holds, its dependencies, the dates of its manual
# pages, what lintian and appstreamcli say of it, and that its movrel-cli runs
# once unpacked.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR WITH_WINDOW(ON|OFF)
set -euo pipefail
build=$1
source=$2
window=$3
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
version=$(dpkg-deb -f "$deb" Version)
[ "$version" = 1.02-1 ] || fail "package version: $version"
changelog_version=$(sed -nE '1s/^movrel \(([^)]+)\) .*/\1/p' "$source/packaging/changelog.Debian")
[ "$changelog_version" = "$version" ] || fail "the changelog's top entry is $changelog_version, the package $version"
contents=$(dpkg-deb -c "$deb")
expected=(./usr/bin/movrel-cli ./usr/share/movrel/movreld.txt ./usr/share/man/man1/movrel-cli.1.gz
    ./usr/share/bash-completion/completions/movrel-cli
    ./usr/share/doc/movrel/copyright ./usr/share/doc/movrel/changelog.Debian.gz)
[ "$window" = ON ] && expected+=(./usr/bin/movrel ./usr/share/man/man1/movrel.1.gz
    ./usr/share/applications/movrel.desktop ./usr/share/icons/hicolor/scalable/apps/movrel.svg
    ./usr/share/metainfo/org.example.movrel.metainfo.xml)
for f in "${expected[@]}"; do
    grep -qF " $f" <<<"$contents" || fail "the package lacks $f"
done

# The window's layout needs the fonts it was drawn for.
depends=$(dpkg-deb -f "$deb" Depends)
if [ "$window" = ON ]; then
    grep -qE '(^|, )fonts-liberation($|,| )' <<<"$depends" || fail "the package does not depend on fonts-liberation: $depends"
fi

# movrel-cli --serve needs the HTTP library its helper links.
grep -qE '(^|, )libcpp-httplib[0-9.]+( |,|$)' <<<"$depends" || fail "the package does not depend on cpp-httplib: $depends"

dpkg-deb -x "$deb" "$out/root"

# Debian's own checks: no error and no warning (lintian warns when run as root, which is no finding).
for tool in lintian appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
lintian -I --fail-on error,warning "$deb" >"$out/lintian.log" 2>&1 || {
    grep -v 'running with root privileges' "$out/lintian.log" >&2
    fail "lintian"
}
if grep -E '^[EW]: ' "$out/lintian.log" >&2; then fail "lintian"; fi
# Built with Debian's hardening flags, which lintian tells of only as information.
if grep -E '^I: .* hardening-' "$out/lintian.log" >&2; then fail "lintian: a binary lacks hardening"; fi
# Nothing of the machine it was built on: no path of its build or source tree.
for tree in "$build" "$source"; do
    tree=$(cd "$tree" && pwd -P)
    if grep -rlF "$tree" "$out/root" >&2; then fail "the package names $tree"; fi
done
if [ "$window" = ON ]; then
    appstreamcli validate --no-net --pedantic "$out/root/usr/share/metainfo/org.example.movrel.metainfo.xml" \
        >"$out/appstream.log" 2>&1 || {
        cat "$out/appstream.log" >&2
        fail "appstreamcli validate"
    }
    if grep -qE '^[EWIP]: ' "$out/appstream.log"; then
        cat "$out/appstream.log" >&2
        fail "appstreamcli validate has something to say"
    fi
fi

# Manual pages are dated from the release: the last commit of the source tree.
release=$(git -C "$source" log -1 --format=%cs 2>/dev/null || true)
for manual in "$out"/root/usr/share/man/man1/*.1.gz; do
    header=$(zcat "$manual" | head -n 1)
    date=$(sed -nE 's/^\.TH [^ ]+ [^ ]+ "([0-9]{4}-[0-9]{2}-[0-9]{2})" "Movrel Convertor 1\.02".*/\1/p' <<<"$header")
    [ -n "$date" ] || fail "$(basename "$manual") has no release date and version: $header"
    if [ -n "$release" ] && [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        [ "$date" = "$release" ] || fail "$(basename "$manual") is dated $date, the release $release"
    fi
done
"$out/root/usr/bin/movrel-cli" --version >/dev/null || fail "the packed movrel-cli does not run"
# A batch loads no HTTP library: only the private helper of --serve links it.
helper=$(find "$out/root/usr/lib" -path '*/movrel/movrel-serve')
[ -n "$helper" ] && [ -x "$helper" ] || fail "the package holds no helper of --serve"
readelf -d "$helper" | grep -q 'NEEDED.*libcpp-httplib' || fail "the packed helper of --serve links no cpp-httplib"
if readelf -d "$out/root/usr/bin/movrel-cli" | grep -q 'NEEDED.*httplib'; then fail "movrel-cli links the HTTP library"; fi
echo "packed and checked: $(basename "$deb")"
