#!/usr/bin/env bash
# Packs the build with CPack into its .deb packages and checks them: movrel-cli
# (the command line, its helper, the templates and samples) and, with the
# window, movrel (the window and what starts it). For each: its name and
# version, the files it holds, its dependencies, the dates of its manual
# pages, what lintian and appstreamcli say of it, that it names no path of
# the machine it was built on, and that it can be installed by itself (the
# window with only the command line's package besides). The command line's
# must not bring the window's libraries along, and its movrel-cli must run
# once unpacked alone.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR WITH_WINDOW(ON|OFF) [RELEASE_BY(GNU|Clang|OFF)]
#   RELEASE_BY: the compiler of a release build, whose packages must be
#   hardened and name no path of the build; OFF for other builds.
set -euo pipefail
build=$(cd "$1" && pwd -P)
source=$(cd "$2" && pwd -P)
window=$3
release_by=${4:-GNU}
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
version=1.02-1
cli_deb="$out/movrel-cli_${version}_$(dpkg --print-architecture).deb"
window_deb="$out/movrel_${version}_$(dpkg --print-architecture).deb"
expected_debs=("$cli_deb")
[ "$window" = ON ] && expected_debs+=("$window_deb")
debs=("$out"/*.deb)
[ "$(printf '%s\n' "${debs[@]}" | sort)" = "$(printf '%s\n' "${expected_debs[@]}" | sort)" ] ||
    fail "expected the packages ${expected_debs[*]##*/}, cpack made ${debs[*]##*/}"

changelog_version=$(sed -nE '1s/^movrel \(([^)]+)\) .*/\1/p' "$source/packaging/changelog.Debian")
[ "$changelog_version" = "$version" ] || fail "the changelog's top entry is $changelog_version, the packages $version"

# S_Holds DEB FILE...: the package holds every FILE.
S_Holds() {
    local deb=$1 contents
    shift
    contents=$(dpkg-deb -c "$deb")
    for f in "$@"; do
        grep -qE " \./${f}$" <<<"$contents" || fail "$(basename "$deb") lacks $f"
    done
}
cli_files=(usr/bin/movrel-cli usr/lib/movrel/movrel-serve usr/share/movrel/movreld.txt
    usr/share/movrel/examples/welcome.txt usr/share/man/man1/movrel-cli.1.gz
    usr/share/bash-completion/completions/movrel-cli usr/share/doc/movrel-cli/README.md
    usr/share/doc/movrel-cli/copyright usr/share/doc/movrel-cli/changelog.Debian.gz)
window_files=(usr/bin/movrel usr/share/man/man1/movrel.1.gz usr/share/applications/movrel.desktop
    usr/share/icons/hicolor/scalable/apps/movrel.svg usr/share/metainfo/org.example.movrel.metainfo.xml
    usr/share/doc/movrel/copyright usr/share/doc/movrel/changelog.Debian.gz)
S_Holds "$cli_deb" "${cli_files[@]}"
for deb in "${debs[@]}"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): version"
    [ "$(dpkg-deb -f "$deb" Source)" = movrel ] || fail "$(basename "$deb") does not come from the source movrel"
    dpkg-deb -x "$deb" "$out/root-$(dpkg-deb -f "$deb" Package)"
done
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
# movrel-cli --serve needs the HTTP library its helper links.
grep -qE '(^|, )libmicrohttpd[0-9]+( |,|$)' <<<"$cli_depends" ||
    fail "movrel-cli does not depend on libmicrohttpd: $cli_depends"
if [ "$window" = ON ]; then
    S_Holds "$window_deb" "${window_files[@]}"
    # No file is in both, so the two go together.
    both=$(comm -12 <(cd "$out/root-movrel-cli" && find . ! -type d | sort) \
        <(cd "$out/root-movrel" && find . ! -type d | sort))
    [ -z "$both" ] || fail "files in both packages: $both"
    window_depends=$(dpkg-deb -f "$window_deb" Depends)
    # The window's layout needs the fonts it was drawn for, and its templates come with movrel-cli.
    grep -qE '(^|, )fonts-liberation($|,| )' <<<"$window_depends" ||
        fail "movrel does not depend on fonts-liberation: $window_depends"
    grep -qE "(^|, )movrel-cli \(= $version\)($|,)" <<<"$window_depends" ||
        fail "movrel does not depend on movrel-cli of its version: $window_depends"
fi

# The command line comes without the window's stack: nothing that movrel-cli
# depends on, however far down, is Qt, X or OpenGL.
command -v apt-cache >/dev/null || fail "apt-cache is missing"
cli_closure=$(sed -E 's/ \([^)]*\)//g; s/, /\n/g; s/ \| /\n/g' <<<"$cli_depends" |
    xargs apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances 2>"$out/apt-cache.log" | grep -vE '^ |^<' | sort -u) ||
    fail "apt-cache cannot follow the dependencies of movrel-cli (run apt-get update): $(cat "$out/apt-cache.log")"
grep -qx libc6 <<<"$cli_closure" || fail "apt-cache found no packages below movrel-cli: $(cat "$out/apt-cache.log")"
if grep -E '^(libqt|qt6|libx11|libxcb|libgl|libegl|libwayland|fonts-)' <<<"$cli_closure" >&2; then
    fail "movrel-cli brings the window's stack along"
fi
# Each can be installed by itself (apt only simulates it here).
S_Installs() {
    apt-get install --simulate --no-install-recommends -o Debug::NoLocking=1 "$@" >"$out/apt-get.log" 2>&1 || {
        cat "$out/apt-get.log" >&2
        fail "apt-get cannot install ${*##*/}"
    }
}
S_Installs "$cli_deb"
[ "$window" = ON ] && S_Installs "$cli_deb" "$window_deb"

# Debian's own checks: no error and no warning (lintian warns when run as root, which is no finding).
for tool in lintian appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
lintian -I --fail-on error,warning "${debs[@]}" >"$out/lintian.log" 2>&1 || {
    grep -v 'running with root privileges' "$out/lintian.log" >&2
    fail "lintian"
}
if grep -E '^[EW]: ' "$out/lintian.log" >&2; then fail "lintian"; fi
# Built with Debian's hardening flags, which lintian tells of only as
# information. lintian counts as fortified only the printf family, read and
# the like, which glibc fortifies for GCC alone: a clang build's binaries
# call __memcpy_chk and the rest, but never __printf_chk.
unhardened='^I: .* hardening-'
[ "$release_by" = Clang ] && unhardened='^I: .* hardening-(no-bindnow|no-pie|no-relro|no-stackprotector)'
if [ "$release_by" != OFF ] && grep -E "$unhardened" "$out/lintian.log" >&2; then
    fail "lintian: a binary lacks hardening"
fi
if [ "$window" = ON ]; then
    appstreamcli validate --no-net --pedantic "$out/root-movrel/usr/share/metainfo/org.example.movrel.metainfo.xml" \
        >"$out/appstream.log" 2>&1 || {
        cat "$out/appstream.log" >&2
        fail "appstreamcli validate"
    }
    if grep -qE '^[EWIP]: ' "$out/appstream.log"; then
        cat "$out/appstream.log" >&2
        fail "appstreamcli validate has something to say"
    fi
fi
# Nothing of the machine it was built on: no path of its build or source tree.
for tree in "$build" "$source"; do
    if [ "$release_by" != OFF ] && grep -rlF "$tree" "$out"/root-* >&2; then fail "a package names $tree"; fi
done

# Manual pages are dated from the release: the last commit of the source tree.
release=$(git -C "$source" log -1 --format=%cs 2>/dev/null || true)
for manual in "$out"/root-*/usr/share/man/man1/*.1.gz; do
    header=$(zcat "$manual" | head -n 1)
    date=$(sed -nE 's/^\.TH [^ ]+ [^ ]+ "([0-9]{4}-[0-9]{2}-[0-9]{2})" "Movrel Convertor 1\.02".*/\1/p' <<<"$header")
    [ -n "$date" ] || fail "$(basename "$manual") has no release date and version: $header"
    if [ -n "$release" ] && [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        [ "$date" = "$release" ] || fail "$(basename "$manual") is dated $date, the release $release"
    fi
done

# The command line's package works unpacked alone: it converts with its own
# templates, and --serve finds its helper.
cli_root="$out/root-movrel-cli"
"$cli_root/usr/bin/movrel-cli" --version >/dev/null || fail "the packed movrel-cli does not run"
mkdir "$out/work"
cp "$cli_root/usr/share/movrel/movreld.txt" "$cli_root/usr/share/movrel/examples/welcome.txt" "$out/work"
(cd "$out/work" && "$cli_root/usr/bin/movrel-cli" welcome.txt >/dev/null) || fail "the packed movrel-cli does not convert"
[ -f "$out/work/welcome1.htm" ] || fail "the packed movrel-cli did not split welcome.txt"
# A batch loads no HTTP library: only the private helper of --serve links it.
helper="$cli_root/usr/lib/movrel/movrel-serve"
readelf -d "$helper" | grep -q 'NEEDED.*libmicrohttpd' || fail "the packed helper of --serve links no libmicrohttpd"
if readelf -d "$cli_root/usr/bin/movrel-cli" | grep -q 'NEEDED.*microhttpd'; then fail "movrel-cli links the HTTP library"; fi
"$cli_root/usr/bin/movrel-cli" --serve --port 0 -o "$out/work" "$out/work/welcome.txt" >/dev/null 2>"$out/serve.txt" &
serving=$!
for _ in $(seq 100); do
    grep -q '(Ctrl-C stops)' "$out/serve.txt" && break
    sleep 0.1
done
kill "$serving"
wait "$serving" || true
grep -q 'serving .* at http://127.0.0.1:[0-9]*/ (Ctrl-C stops)$' "$out/serve.txt" ||
    fail "the packed movrel-cli --serve said: $(cat "$out/serve.txt")"
if [ "$window" = ON ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$out/root-movrel/usr/bin/movrel" --version >/dev/null ||
        fail "the packed movrel does not run"
fi
echo "packed and checked: ${debs[*]##*/}"
