#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test,
# builds the engine, the command line and their tests with clang and runs
# them, then builds and runs them all again with the sanitizers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVREL_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The same suite built by clang, without the window (in build-clang/): code
# that only one compiler accepts, or whose meaning is the compiler's choice,
# shows here.
clang_build="$top/build-clang"
cmake -S "$top" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVREL_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DMOVREL_BUILD_UI=OFF >/dev/null
cmake --build "$clang_build"
ctest --test-dir "$clang_build" --output-on-failure -j "$(nproc)"

# The same suite again with AddressSanitizer and UndefinedBehaviorSanitizer
# (the "sanitize" preset of CMakePresets.json, in build-sanitize/).
cd "$top"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize -j "$(nproc)"
