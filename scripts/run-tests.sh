#!/usr/bin/env bash
# Builds everything and runs every test: scripts/run-tests.sh [--sanitize]
#   --sanitize  builds into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

dir="$top/build"
opts=()
if [ "${1:-}" = "--sanitize" ]; then
    dir="$top/build-asan"
    opts=(-DPELM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPELM_BUILD_BENCH=OFF)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
"$top/scripts/build.sh" "$dir" "${opts[@]}"
ctest --test-dir "$dir" --output-on-failure -j2
