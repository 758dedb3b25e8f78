#!/usr/bin/env bash
# Configures and builds into build/ (or build-<sanitizer>/). Extra arguments go to `cmake --build`.
# Usage: scripts/build.sh [--sanitizer address|thread] [cmake --build arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

sanitizer=""
if [ "${1:-}" = "--sanitizer" ]; then
    sanitizer="$2"
    shift 2
fi

build_dir="$root/build${sanitizer:+-$sanitizer}"
# Line tables only (-g1): stack traces keep their lines, and Beast's and JUCE's templates
# build about a third faster than with full debug information.
if [ -n "$sanitizer" ]; then
    # Benchmarks measure the release build only; lighter optimisation keeps the
    # instrumented builds quick.
    extra=(-DTONWICK_BUILD_BENCHMARKS=OFF
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1"
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")
else
    extra=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
fi
if [ "$sanitizer" = "thread" ]; then
    # Its run covers the concurrency tests, none of which loads the plug-in bundle: it builds
    # those tests alone.
    extra+=(-DTONWICK_BUILD_HOST=OFF -DTONWICK_TEST_LABEL=concurrency)
fi

cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTONWICK_SANITIZER="$sanitizer" "${extra[@]}" >/dev/null
cmake --build "$build_dir" "$@"
