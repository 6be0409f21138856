#!/usr/bin/env bash
# Installs the Debian packages that are missing, and nothing when they are all
# present already.
# Usage: install-deps.sh [program|test]
#   program  what building and running movrel and movrel-cli needs (run.sh)
#   test     that, and what the tests, the benchmarks and the checks of the
#            package need besides (test.sh; the default)
set -euo pipefail

program=(
  g++ cmake ninja-build pkgconf
  qt6-base-dev libgl-dev fonts-liberation
  libmicrohttpd-dev
)
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  tidy desktop-file-utils libxml2-utils groff-base dpkg-dev chromium python3-websocket
  lintian appstream
  time parallel bash-completion
)

case "${1:-test}" in
  program) packages=("${program[@]}") ;;
  test) packages=("${program[@]}" "${test[@]}") ;;
  *)
    echo "usage: $0 [program|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
