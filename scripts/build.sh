#!/usr/bin/env bash
# Configures and builds into a build folder: scripts/build.sh BUILD_DIR [cmake -D options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir"
