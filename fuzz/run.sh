#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a given time:
#   fuzz/run.sh [SECONDS] [HARNESS...]
# SECONDS defaults to 60; without HARNESS every harness runs, one after another. Harnesses:
# head_reader query_string xml virtual_paths registry_file range.
#
# Each harness starts from its seeds in fuzz/corpus/<harness>/ and keeps what it learns in
# build-fuzz/corpus/<harness>/ (the corpus in the repository is only read). A finding (crash,
# sanitizer report, broken invariant, timeout) is saved in build-fuzz/findings/<harness>/ and makes
# the script fail; replay it with build-fuzz/fuzz/fuzz_<harness> FILE, and once fixed, copy it into
# fuzz/corpus/<harness>/ so the replay test keeps it fixed. The last lines print executions per
# second and coverage (libFuzzer's cov: and ft: counts) per harness.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
all=(head_reader query_string xml virtual_paths registry_file range)

seconds=60
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
if [ "$seconds" -le 0 ]; then
    echo "SECONDS must be at least 1" >&2
    exit 2
fi
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=("${all[@]}")
for h in "${harnesses[@]}"; do
    if [[ ! " ${all[*]} " == *" $h "* ]]; then
        echo "unknown harness: $h (one of: ${all[*]})" >&2
        exit 2
    fi
done

# The fuzzers alone need clang, its sanitizer and libFuzzer runtimes, and llvm-symbolizer for
# readable reports; the ordinary build and CI do not.
"$top/scripts/install-deps.sh" clang libclang-rt-dev llvm

dir="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DPELM_FUZZ=ON -DPELM_BUILD_TESTS=OFF \
    -DPELM_BUILD_BENCH=OFF >/dev/null
targets=()
for h in "${harnesses[@]}"; do
    targets+=("fuzz_$h")
done
cmake --build "$dir" -j2 --target "${targets[@]}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
symbolizer=$(command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

summary=()
failed=0
for h in "${harnesses[@]}"; do
    corpus="$dir/corpus/$h"
    findings="$dir/findings/$h"
    log="$dir/logs/$h.log"
    mkdir -p "$corpus" "$findings" "$dir/logs"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$findings/" -dict="$top/fuzz/dict/$h.dict")
    # Lines of up to 4095 bytes and heads of several lines need room to reach the 414 limit.
    [ "$h" = head_reader ] && options+=(-max_len=12288)
    echo "== $h for $seconds s"
    status=0
    "$dir/fuzz/fuzz_$h" "${options[@]}" "$corpus" "$top/fuzz/corpus/$h" >"$log" 2>&1 || status=$?
    tail -n 12 "$log"
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE[[:space:]]' "$log" | tail -n 1 || true)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
    execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
    rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -n 1)
    if [ "$status" -ne 0 ] || [ -z "$done_line" ]; then
        failed=1
        summary+=("$(printf '%-14s FINDING (exit %s): see %s and %s' "$h" "$status" "$log" "$findings")")
    else
        summary+=("$(printf '%-14s %8s s  %12s execs  %8s exec/s  cov: %-6s ft: %s' "$h" "$seconds" \
            "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}")")
    fi
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
