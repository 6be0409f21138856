#!/usr/bin/env bash
# Installs the build into a scratch prefix, as `cmake --install` does for a
# user, and checks what a desktop program must bring: the programs, the
# default templates and samples, the menu entry, the icon and the manual page.
# The command line goes in first and alone (what the package movrel-cli
# holds), and must work without anything of the window; then the window.
# Then takes the first steps the guide tells a new user to take.
# Usage: check_install.sh BUILD_DIR WITH_WINDOW(ON|OFF)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
window=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cli_files=(bin/movrel-cli lib/movrel/movrel-serve share/movrel/movreld.txt share/movrel/examples/welcome.txt
    share/movrel/examples/letter.txt share/movrel/examples/bonjour.txt
    share/man/man1/movrel-cli.1.gz share/bash-completion/completions/movrel-cli
    share/doc/movrel-cli/README.md share/doc/movrel-cli/copyright share/doc/movrel-cli/changelog.Debian.gz
    share/lintian/overrides/movrel-cli)
window_files=(bin/movrel share/man/man1/movrel.1.gz share/applications/movrel.desktop
    share/icons/hicolor/scalable/apps/movrel.svg share/metainfo/org.example.movrel.metainfo.xml
    share/doc/movrel/copyright share/doc/movrel/changelog.Debian.gz share/lintian/overrides/movrel)

cmake --install "$build" --prefix "$prefix" --component cli >/dev/null
for f in "${cli_files[@]}"; do
    [ -f "$prefix/$f" ] || fail "not installed with the command line: $f"
done
for f in "${window_files[@]}"; do
    [ ! -e "$prefix/$f" ] || fail "installed with the command line, but the window's: $f"
done
# The command line alone holds every file the full installation has but the window's.
all=$(mktemp -d)
cmake --install "$build" --prefix "$all" >/dev/null
(cd "$all" && find . -type f | sort) >"$prefix/all.txt"
rm -rf "$all"
(cd "$prefix" && find . -type f ! -name all.txt | sort) >"$prefix/cli.txt"
extra=$(comm -23 "$prefix/all.txt" "$prefix/cli.txt" | sed 's|^\./||')
expected_extra=""
[ "$window" = ON ] && expected_extra=$(printf '%s\n' "${window_files[@]}" | sort)
[ "$extra" = "$expected_extra" ] || fail "the window's component is not what it should be: $extra"
rm "$prefix/all.txt" "$prefix/cli.txt"

version=$("$prefix/bin/movrel-cli" --version)
[ "$version" = "movrel-cli (Movrel Convertor) 1.02" ] || fail "--version says: $version"

# The manual pages read without a warning; each package's copyright file covers its files.
S_CheckManuals() {
    for manual in "$prefix"/share/man/man1/*.1.gz; do
        manual_warnings=$(zcat "$manual" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$manual_warnings" ] || fail "manual page $(basename "$manual"): $manual_warnings"
    done
}
S_CheckManuals
grep -q '^Files: \*' "$prefix/share/doc/movrel-cli/copyright" || fail "the copyright file covers no files"
bash "$here/../completion/check_completion.sh" "$prefix/share/bash-completion/completions/movrel-cli" \
    "$prefix/bin/movrel-cli" >/dev/null || fail "the installed bash completion"

# The first minute: no template file yet, then the installed default and samples.
work="$prefix/work"
mkdir "$work"
cd "$work"
printf 'hello\n' >hello.txt
if "$prefix/bin/movrel-cli" hello.txt >result.txt 2>hint.txt; then fail "converted without a template file"; fi
installed=$(cd "$prefix" && pwd -P)/share/movrel/movreld.txt
grep -qF "cp $installed ." hint.txt || fail "no hint at the installed default: $(cat hint.txt)"

cp "$prefix/share/movrel/movreld.txt" "$prefix"/share/movrel/examples/*.txt .
"$prefix/bin/movrel-cli" --check-config >/dev/null || fail "the installed default has something to warn about"
mkdir html
"$prefix/bin/movrel-cli" -o html welcome.txt letter.txt bonjour.txt || fail "the installed samples do not convert"
[ -f html/welcome1.htm ] || fail "welcome.txt was not split"

# A batch loads no HTTP library; --serve finds its helper in the installed
# tree, wherever the prefix is, and serves.
if readelf -d "$prefix/bin/movrel-cli" | grep -q 'NEEDED.*microhttpd'; then fail "movrel-cli links the HTTP library"; fi
"$prefix/bin/movrel-cli" --serve --port 0 -o html welcome.txt >/dev/null 2>serve.txt &
serving=$!
for _ in $(seq 100); do
    grep -q '(Ctrl-C stops)' serve.txt && break
    sleep 0.1
done
kill "$serving"
wait "$serving" || true
grep -q '^movrel-cli: serving html/ at http://127.0.0.1:[0-9]*/ (Ctrl-C stops)$' serve.txt ||
    fail "the installed movrel-cli --serve said: $(cat serve.txt)"

if [ "$window" = ON ]; then
    cmake --install "$build" --prefix "$prefix" --component window >/dev/null
    for f in "${window_files[@]}"; do
        [ -f "$prefix/$f" ] || fail "not installed with the window: $f"
    done
    S_CheckManuals
    # The window answers these without a display, and says so when it needs one.
    no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
    version=$("${no_display[@]}" "$prefix/bin/movrel" --version) || fail "movrel --version failed"
    [ "$version" = "movrel (Movrel Convertor) 1.02" ] || fail "movrel --version says: $version"
    "${no_display[@]}" "$prefix/bin/movrel" --help | grep -q '^Usage: movrel ' || fail "movrel --help"
    status=0
    "${no_display[@]}" "$prefix/bin/movrel" >"$prefix/out.txt" 2>"$prefix/err.txt" || status=$?
    [ "$status" -eq 1 ] || fail "movrel without a display ended with $status"
    [ "$(wc -l <"$prefix/err.txt")" -eq 1 ] && grep -q '^movrel: no display: ' "$prefix/err.txt" ||
        fail "movrel without a display said: $(cat "$prefix/err.txt")"
    status=0
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:-1 "$prefix/bin/movrel" 2>"$prefix/err.txt" || status=$?
    [ "$status" -eq 1 ] && grep -qx 'movrel: no display: cannot connect to :-1 .*' "$prefix/err.txt" ||
        fail "movrel with an unreachable display ended with $status: $(cat "$prefix/err.txt")"
fi

# The menu entry, its icon and the metainfo start the window: they come with it alone.
desktop_files=(share/applications/movrel.desktop share/icons/hicolor/scalable/apps/movrel.svg
    share/metainfo/org.example.movrel.metainfo.xml)
if [ "$window" = ON ]; then
    for f in "${desktop_files[@]}"; do
        [ -f "$prefix/$f" ] || fail "not installed: $f"
    done
    desktop-file-validate "$prefix/share/applications/movrel.desktop" || fail "desktop entry"
    grep -qx 'Exec=movrel %F' "$prefix/share/applications/movrel.desktop" || fail "desktop entry runs no movrel with files"
    grep -qx 'MimeType=text/plain;' "$prefix/share/applications/movrel.desktop" || fail "desktop entry opens no text files"
    grep -qx 'Icon=movrel' "$prefix/share/applications/movrel.desktop" || fail "desktop entry shows no movrel icon"
    xmllint --noout "$prefix/share/icons/hicolor/scalable/apps/movrel.svg" || fail "icon is no well-formed SVG"
else
    for f in "${desktop_files[@]}"; do
        [ ! -e "$prefix/$f" ] || fail "installed without the window: $f"
    done
fi
echo "installed and checked under $prefix"
