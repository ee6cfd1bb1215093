#!/usr/bin/env bash
# Runs the engine's integration tests under Valgrind memcheck (the normal build in build/):
# the listener, routing and file-service suites, without the 1 GiB transfer and the suites that
# drive pelm-serve as a child process (memcheck does not know pidfd_open).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" valgrind
"$top/scripts/build.sh" "$top/build"

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
          --show-leak-kinds=definite)
"${memcheck[@]}" "$top/build/tests/http_tests" --gtest_brief=1 --gtest_filter='Server*:TreeCommands*'
"${memcheck[@]}" "$top/build/tests/service_tests" --gtest_brief=1 --gtest_filter='-LargeTransfer*:TransferServe*'
echo "memcheck: no errors"
