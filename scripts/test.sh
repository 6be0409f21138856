#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test,
# builds the engine, the command line and their tests with clang and runs
# them, then builds and runs them all again with the sanitizers.
# Every stage runs, whatever the one before gave; each prints one line, and
# its whole output goes to a log in its build directory. The exit status is 1
# when any stage failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" test || exit 1
cd "$top"

failed=0

# Runs a stage's command with its output in LOG and says how it went.
S_stage() {
    local name=$1 log=$2
    shift 2
    mkdir -p "$(dirname "$log")"
    if "$@" >"$log" 2>&1; then
        printf '%-22s ok         %s\n' "$name" "$log"
        return 0
    fi
    printf '%-22s FAILED     %s\n' "$name" "$log"
    tail -n 15 "$log" | sed 's/^/    /'
    failed=1
    return 1
}

# Runs ctest with its output in LOG, then prints its count and the tests that failed.
S_tests() {
    local name=$1 log=$2
    shift 2
    if "$@" >"$log" 2>&1; then
        printf '%-22s ok         %s: %s\n' "$name" "$log" "$(grep -E 'tests passed' "$log" | tail -n 1)"
        return 0
    fi
    printf '%-22s FAILED     %s: %s\n' "$name" "$log" "$(grep -E 'tests passed' "$log" | tail -n 1)"
    sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*/    /'
    failed=1
    return 1
}

S_skipped() {
    printf '%-22s skipped    (no build)\n' "$1"
}

S_build() {
    cmake -S "$top" -B "$1" -G Ninja "${@:2}" && cmake --build "$1"
}

jobs=$(nproc)

build="$top/build"
if S_stage "gcc build" "$build/test-build.log" \
    S_build "$build" -DCMAKE_BUILD_TYPE=Release -DMOVREL_WERROR=ON -DMOVREL_BUILD_TESTS=ON; then
    S_tests "gcc tests" "$build/test-ctest.log" ctest --test-dir "$build" --output-on-failure -j "$jobs"
else
    S_skipped "gcc tests"
fi

# The same suite built by clang, without the window (in build-clang/): code
# that only one compiler accepts, or whose meaning is the compiler's choice,
# shows here.
clang_build="$top/build-clang"
if S_stage "clang build" "$clang_build/test-build.log" \
    S_build "$clang_build" -DCMAKE_BUILD_TYPE=Release -DMOVREL_WERROR=ON -DMOVREL_BUILD_TESTS=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DMOVREL_BUILD_UI=OFF; then
    S_tests "clang tests" "$clang_build/test-ctest.log" ctest --test-dir "$clang_build" --output-on-failure -j "$jobs"
else
    S_skipped "clang tests"
fi

# The same suite again with AddressSanitizer and UndefinedBehaviorSanitizer
# (the "sanitize" preset of CMakePresets.json, in build-sanitize/).
sanitize_build="$top/build-sanitize"
if S_stage "sanitize build" "$sanitize_build/test-build.log" \
    bash -c 'cmake --preset sanitize -DMOVREL_BUILD_TESTS=ON && cmake --build --preset sanitize'; then
    S_tests "sanitize tests" "$sanitize_build/test-ctest.log" ctest --preset sanitize -j "$jobs"
else
    S_skipped "sanitize tests"
fi

exit "$failed"
