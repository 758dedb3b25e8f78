#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
#
# Usage: scripts/run-tests.sh [--sanitizer address|thread] [extra ctest arguments...]
#   --sanitizer address   AddressSanitizer + UndefinedBehaviorSanitizer build (build-address/)
#   --sanitizer thread    ThreadSanitizer build (build-thread/)
# Example: scripts/run-tests.sh --sanitizer thread -L concurrency
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

sanitizer=""
if [ "${1:-}" = "--sanitizer" ]; then
    sanitizer="$2"
    shift 2
fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" ${sanitizer:+--sanitizer "$sanitizer"}

build_dir="$root/build${sanitizer:+-$sanitizer}"
export AVAHI_COMPAT_NOWARN=1
case "$sanitizer" in
    address) export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ;;
    thread)  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" ;;
esac

# The editor tests need a display; xvfb-run gives every run its own. -noreset: between two
# test programs the server would otherwise reset, forgetting the atoms that JUCE looks up.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
