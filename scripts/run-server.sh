#!/usr/bin/env bash
# Builds the headless server and serves a folder: scripts/run-server.sh [pelm-serve options] [FOLDER]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build" -DPELM_BUILD_TESTS=OFF -DPELM_BUILD_BENCH=OFF
exec "$top/build/app/serve/pelm-serve" "$@"
