#!/usr/bin/env bash
# Packs two build trees of one commit, in different folders, with the same
# SOURCE_DATE_EPOCH (the last commit's time) and checks that every package
# comes out byte for byte the same: nothing of the folder or the time of a
# build may go into a package.
# Usage: check_reproducible.sh BUILD_DIR OTHER_BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for side in 1 2; do
    tree=${!side}
    cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$out/$side" >"$out/cpack-$side.log" 2>&1 || {
        cat "$out/cpack-$side.log" >&2
        echo "FAIL: cpack in $tree" >&2
        exit 1
    }
done
packages=$(cd "$out/1" && ls -- *.deb)
[ -n "$packages" ] && [ "$packages" = "$(cd "$out/2" && ls -- *.deb)" ] || {
    echo "FAIL: the two builds give different packages: $(ls "$out/1" "$out/2")" >&2
    exit 1
}
for deb in $packages; do
    cmp "$out/1/$deb" "$out/2/$deb" >&2 || {
        # Which member differs, for the log.
        for side in 1 2; do
            dpkg-deb -c "$out/$side/$deb" | sort -k6 >"$out/contents-$side.txt"
            dpkg-deb -x "$out/$side/$deb" "$out/root-$side"
        done
        diff "$out/contents-1.txt" "$out/contents-2.txt" >&2 || true
        diff -rq "$out/root-1" "$out/root-2" >&2 || true
        echo "FAIL: $deb differs between $1 and $2" >&2
        exit 1
    }
done
echo "the same bytes from both builds: $(xargs <<<"$packages")"
