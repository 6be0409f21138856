#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test,
# then builds and runs them all again with the sanitizers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVREL_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The same suite again with AddressSanitizer and UndefinedBehaviorSanitizer
# (the "sanitize" preset of CMakePresets.json, in build-sanitize/).
cd "$top"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize -j "$(nproc)"
