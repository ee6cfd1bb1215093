#!/usr/bin/env bash
# Builds the XML writer benchmark in Release (build-bench/) and runs it.
# Usage: bench/xml_writer.sh [item counts...] (default 1000 10000 100000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-bench"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELM_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --target xml_writer_bench -j2 >/dev/null
"$dir/bench/xml_writer_bench" "$@"
