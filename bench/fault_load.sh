#!/usr/bin/env bash
# Fault and load run against pelm-serve on loopback: compares the server's descriptors, threads and
# resident memory before and after bench/fault_load_bench.cpp. Bounded; stops by itself.
#   bench/fault_load.sh [CONNECTIONS] [MALFORMED]   (defaults 10000 and 2000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DPELM_BUILD_TESTS=OFF >/dev/null

work=$(mktemp -d /tmp/pelm-fault.XXXXXX)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/share" "$work/config"
truncate -s 256M "$work/share/big.bin"
port=38883
XDG_CONFIG_HOME="$work/config" "$top/build-bench/app/serve/pelm-serve" --bind 127.0.0.1 --port "$port" \
    "$work/share" >"$work/serve.out" &
pid=$!
for _ in $(seq 50); do grep -q Listening "$work/serve.out" 2>/dev/null && break; sleep 0.1; done

snapshot() {
    printf 'fds=%s threads=%s rss_kb=%s' "$(ls /proc/$pid/fd | wc -l)" "$(ls /proc/$pid/task | wc -l)" \
        "$(awk '/VmRSS/ { print $2 }' /proc/$pid/status)"
}
# One request first, so the service and its buffers exist in the "before" figures.
curl -s -o /dev/null "http://127.0.0.1:$port/pelm/?cmd=list"
before=$(snapshot)
status=0
timeout 900 "$top/build-bench/bench/fault_load_bench" "$port" "${1:-10000}" "${2:-2000}" || status=$?
sleep 1 # let a background transfer that lost its client end
after=$(snapshot)
echo "before: $before"
echo "after:  $after"
curl -s "http://127.0.0.1:$port/pelm/?cmd=list" | grep -q "<PelmResponse" && echo "list after the run: answered"
[ "$(echo "$before" | cut -d' ' -f1-2)" = "$(echo "$after" | cut -d' ' -f1-2)" ] || { echo "descriptor or thread count changed"; exit 1; }
exit $status
