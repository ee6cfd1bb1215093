#!/usr/bin/env bash
# Builds everything and runs every test: scripts/run-tests.sh [--sanitize | --tsan]
#   --sanitize  builds into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
#   --tsan      builds into build-tsan/ with ThreadSanitizer and runs the threaded engine tests
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

dir="$top/build"
opts=()
filter=()
case "${1:-}" in
--sanitize)
    dir="$top/build-asan"
    opts=(-DPELM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPELM_BUILD_BENCH=OFF)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
--tsan)
    dir="$top/build-tsan"
    opts=(-DPELM_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DPELM_BUILD_BENCH=OFF)
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    # The suites that run the listener, transfer and notify threads.
    filter=(-R '^(Server|Transfer|Download|Upload|Notify|PelmServe|Service|Delete|Clipboard|TreeCommands|RequestBody)')
    ;;
"") ;;
*)
    echo "usage: $0 [--sanitize | --tsan]" >&2
    exit 2
    ;;
esac
"$top/scripts/build.sh" "$dir" -DPELM_BUILD_TESTS=ON "${opts[@]}"
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2 "${filter[@]}"
