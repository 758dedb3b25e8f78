#!/usr/bin/env bash
# Builds the LAN signalling fuzzer with clang (libFuzzer, AddressSanitizer + UBSan) into
# build-fuzz/ and runs it for a bounded time, starting from the seeds in
# fuzz/corpus/signalling. What it finds new goes to build-fuzz/corpus, a crashing input to
# build-fuzz/artifacts; the script fails when the fuzzer finds a fault.
#
# Usage: scripts/fuzz-signalling.sh [seconds, default 60] [libFuzzer arguments...]
#        scripts/fuzz-signalling.sh --build-only
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's parallelism.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

build_only=false
if [ "${1:-}" = "--build-only" ]; then
    build_only=true
    shift
fi
seconds="${1:-60}"
[ $# -gt 0 ] && shift

if ! command -v clang++ >/dev/null; then
    echo "fuzz-signalling: clang++ is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

build_dir="$root/build-fuzz"
cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTONWICK_SANITIZER=address -DTONWICK_BUILD_FUZZERS=ON \
    -DTONWICK_BUILD_PLUGIN=OFF -DTONWICK_BUILD_TESTS=OFF -DTONWICK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" --target tonwick_signalling_fuzzer
$build_only && exit 0

mkdir -p "$build_dir/corpus" "$build_dir/artifacts"
# A smaller quarantine than the default 256 MB roughly doubles the executions: a freed block
# still waits behind far more than one input allocates before it is reused.
export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=64" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$build_dir/fuzz/tonwick_signalling_fuzzer" "$build_dir/corpus" "$root/fuzz/corpus/signalling" \
    -dict="$root/fuzz/signalling.dict" \
    -max_total_time="$seconds" \
    -artifact_prefix="$build_dir/artifacts/" \
    -print_final_stats=1 \
    "$@"
