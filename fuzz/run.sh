#!/usr/bin/env bash
# Builds the conversion fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in a build directory of its own and runs it.
#   fuzz/run.sh [SECONDS] [LIBFUZZER OPTIONS...]      default: 60 seconds
# New inputs go to build-fuzz/corpus, findings to build-fuzz/findings/; the
# seeds in fuzz/corpus are only read.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
"$top/scripts/install-deps.sh"

build="${MOVREL_FUZZ_BUILD:-$top/build-fuzz}"
flags="-g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DMOVREL_FUZZ=ON -DMOVREL_BUILD_UI=OFF -DMOVREL_WERROR=ON -DMOVREL_HARDENING=OFF >/dev/null
cmake --build "$build" --target movrel_fuzz

mkdir -p "$build/corpus" "$build/findings"
# With -jobs, libFuzzer writes fuzz-N.log into the current directory.
cd "$build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
exec "$build/fuzz/movrel_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=4096 \
    -dict="$top/fuzz/movrel.dict" -artifact_prefix="$build/findings/" -print_final_stats=1 "$@" \
    "$build/corpus" "$top/fuzz/corpus"
