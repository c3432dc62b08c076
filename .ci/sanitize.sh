#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan and runs the tests there.
# The end-to-end tests start their own Xvfb.
#   .ci/sanitize.sh [extra ctest arguments]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SANITIZE_BUILD_DIR:-$root/build-asan}

generator=()
command -v ninja >/dev/null && [ ! -f "$build/Makefile" ] && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDWEAVER_SANITIZE=ON -DDWEAVER_WERROR=ON
cmake --build "$build" -j "$(nproc)"

# Memory errors and undefined behaviour end the test that meets them, with
# a stack trace. Leaks are not looked for: bitmaps still held when a test
# or the program ends are not faults (ASAN_OPTIONS=detect_leaks=1 to see them).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest -j "$(nproc)" --output-on-failure "$@"
