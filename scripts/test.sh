#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test,
# checks that a second build of the same commit packs the same bytes, builds
# the engine, the command line and their tests with clang and runs them, then
# builds and runs them all again with the sanitizers, runs the tests of the
# part workers and the watch under ThreadSanitizer, and fuzzes the
# conversion for a minute.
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

# Runs ctest with its output in LOG, then prints its count, NOTE and the tests that failed.
S_tests() {
    local name=$1 log=$2 note=$3
    shift 3
    if "$@" >"$log" 2>&1; then
        printf '%-22s ok         %s: %s%s\n' "$name" "$log" "$(grep -E 'tests passed' "$log" | tail -n 1)" "$note"
        return 0
    fi
    printf '%-22s FAILED     %s: %s%s\n' "$name" "$log" "$(grep -E 'tests passed' "$log" | tail -n 1)" "$note"
    sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*/    /'
    failed=1
    return 1
}

# The run scans that a build's movrel-cli can force on this processor, for
# the line of a stage whose tests run every scan the processor has: a scan it
# lacks is named there, not passed over in silence. In a folder without a
# template file a scan it has fails at the conversion (status 1), one it
# lacks before it (status 2).
S_scans() {
    local cli=$1 had="" lacking="" scratch status
    scratch=$(mktemp -d)
    for scan in table sse2 ssse3 avx2; do
        status=0
        (cd "$scratch" && MOVREL_SCAN=$scan "$cli" - </dev/null >/dev/null 2>&1) || status=$?
        if [ "$status" -eq 2 ]; then lacking+=" $scan"; else had+=" $scan"; fi
    done
    rm -rf "$scratch"
    printf '; scans:%s' "$had"
    [ -z "$lacking" ] || printf '; not%s (this processor lacks it)' "$lacking"
}

S_skipped() {
    printf '%-22s skipped    (no build)\n' "$1"
}

S_build() {
    cmake -S "$top" -B "$1" -G Ninja "${@:2}" && cmake --build "$1"
}

jobs=$(nproc)

build="$top/build"
gcc_built=0
if S_stage "gcc build" "$build/test-build.log" \
    S_build "$build" -DCMAKE_BUILD_TYPE=Release -DMOVREL_WERROR=ON -DMOVREL_BUILD_TESTS=ON; then
    gcc_built=1
    S_tests "gcc tests" "$build/test-ctest.log" "$(S_scans "$build/cli/movrel-cli")" \
        ctest --test-dir "$build" --output-on-failure -j "$jobs"
else
    S_skipped "gcc tests"
fi

# A second build of the same commit in another folder, without the tests (in
# build-repro/): with the same SOURCE_DATE_EPOCH both must pack the same
# bytes, so no path or time of a build goes into a package.
repro_build="$top/build-repro"
if [ "$gcc_built" -eq 0 ]; then
    S_skipped "second build"
    S_skipped "reproducible package"
elif S_stage "second build" "$repro_build/test-build.log" \
    S_build "$repro_build" -DCMAKE_BUILD_TYPE=Release -DMOVREL_WERROR=ON -DMOVREL_BUILD_TESTS=OFF; then
    S_stage "reproducible package" "$repro_build/test-reproducible.log" \
        bash "$top/tests/install/check_reproducible.sh" "$build" "$repro_build"
else
    S_skipped "reproducible package"
fi

# The same suite built by clang, without the window (in build-clang/): code
# that only one compiler accepts, or whose meaning is the compiler's choice,
# shows here.
clang_build="$top/build-clang"
if S_stage "clang build" "$clang_build/test-build.log" \
    S_build "$clang_build" -DCMAKE_BUILD_TYPE=Release -DMOVREL_WERROR=ON -DMOVREL_BUILD_TESTS=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DMOVREL_BUILD_UI=OFF; then
    S_tests "clang tests" "$clang_build/test-ctest.log" "$(S_scans "$clang_build/cli/movrel-cli")" \
        ctest --test-dir "$clang_build" --output-on-failure -j "$jobs"
else
    S_skipped "clang tests"
fi

# The same suite again with AddressSanitizer and UndefinedBehaviorSanitizer
# (the "sanitize" preset of CMakePresets.json, in build-sanitize/).
sanitize_build="$top/build-sanitize"
if S_stage "sanitize build" "$sanitize_build/test-build.log" \
    bash -c 'cmake --preset sanitize -DMOVREL_BUILD_TESTS=ON && cmake --build --preset sanitize'; then
    S_tests "sanitize tests" "$sanitize_build/test-ctest.log" "$(S_scans "$sanitize_build/cli/movrel-cli")" \
        ctest --preset sanitize -j "$jobs"
else
    S_skipped "sanitize tests"
fi

# The tests of the part workers, of the watch and of --serve under
# ThreadSanitizer (the "tsan" preset, in build-tsan/: the programs and the
# test binaries those tests are in).
tsan_build="$top/build-tsan"
if S_stage "tsan build" "$tsan_build/test-build.log" \
    bash -c 'cmake --preset tsan -DMOVREL_BUILD_TESTS=ON && cmake --build --preset tsan'; then
    S_tests "tsan tests" "$tsan_build/test-ctest.log" "$(S_scans "$tsan_build/cli/movrel-cli")" \
        ctest --preset tsan -j "$jobs"
else
    S_skipped "tsan tests"
fi

# The fuzzer over its seeds and what earlier runs found, for a minute
# (fuzz/run.sh, in build-fuzz/; MOVREL_FUZZ_SECONDS sets another time). Each
# input goes through every run scan of this processor; the line names them
# and those it lacks, as the fuzzer tells them when it starts.
S_fuzz() {
    local log=$1 state=ok
    mkdir -p "$(dirname "$log")"
    MOVREL_FUZZ_BUILD=$(dirname "$log") "$top/fuzz/run.sh" "${MOVREL_FUZZ_SECONDS:-60}" >"$log" 2>&1 || state=FAILED
    printf '%-22s %-10s %s: %s; scans:%s; lacking:%s\n' fuzz "$state" "$log" \
        "$(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1)" \
        "$(sed -nE 's/^convert_fuzzer: run scans:([^;]*);.*/\1/p' "$log" | head -n 1)" \
        "$(sed -nE 's/^convert_fuzzer: run scans:.*; lacking:(.*)/\1/p' "$log" | head -n 1)"
    if [ "$state" != ok ]; then
        tail -n 15 "$log" | sed 's/^/    /'
        failed=1
    fi
}
S_fuzz "$top/build-fuzz/test-fuzz.log"

exit "$failed"
