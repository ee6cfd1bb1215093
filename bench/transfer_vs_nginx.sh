#!/usr/bin/env bash
# Transfer speed and memory: pelm-serve against nginx on loopback, side by side in one run, one
# connection per request, both measured by the same client (bench/transfer_client_bench.cpp):
#   - a 1 GiB download: pelm-serve's plain form (and its "download" command) against nginx with
#     sendfile on;
#   - a 1 GiB upload: "upload" against nginx's WebDAV PUT, when this nginx has the DAV module;
#   - 2,000 random 4 KiB range requests, each on a connection of its own;
#   - the peak resident memory of pelm-serve (VmHWM) over all of it.
# Figures are medians of RUNS rounds that alternate the two servers.
# Usage: bench/transfer_vs_nginx.sh [RUNS] (default 5). Run by hand, not in CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
size=$((1 << 30))
ranges=2000
piece=4096

"$top/scripts/install-deps.sh" nginx-light
cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELM_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build-bench" -j2 --target pelm-serve transfer_client_bench >/dev/null
serve="$top/build-bench/app/serve/pelm-serve"
client="$top/build-bench/bench/transfer_client_bench"

# PUT comes from nginx's own DAV module (--with-http_dav_module, in Debian's nginx-light and
# nginx-core); libnginx-mod-http-dav-ext only adds PROPFIND and OPTIONS on top of it.
dav=no
if nginx -V 2>&1 | grep -q -- '--with-http_dav_module'; then
    dav=yes
else
    echo "This nginx has no DAV module: the upload is measured for pelm-serve alone."
    apt-cache policy nginx-extras 2>/dev/null | sed -n '1,3p' || true
fi

work=$(mktemp -d /tmp/pelm-bench-transfer.XXXXXX)
chmod 755 "$work"
pelm_pid=""
nginx_conf="$work/nginx.conf"
cleanup() {
    [ -n "$pelm_pid" ] && kill "$pelm_pid" 2>/dev/null && wait "$pelm_pid" 2>/dev/null || true
    [ -f "$work/nginx.pid" ] && nginx -c "$nginx_conf" -s stop 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/share" "$work/www/dav" "$work/tmp"
chmod 777 "$work/www/dav" "$work/tmp"
echo "Making a 1 GiB file of random bytes..."
head -c "$size" /dev/urandom >"$work/share/big.bin"
chmod 644 "$work/share/big.bin"
# One file under both roots: both servers read the same cached pages.
ln "$work/share/big.bin" "$work/www/big.bin"

nginx_port=38891
pelm_port=38892
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root root;"
dav_location=""
[ "$dav" = yes ] && dav_location="location /dav/ { dav_methods PUT; client_max_body_size 0; }"
cat >"$nginx_conf" <<CONF
$user_line
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/tmp;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
        $dav_location
    }
}
CONF
nginx -c "$nginx_conf"

"$serve" --bind 127.0.0.1 --port "$pelm_port" "$work/share" >"$work/pelm.out" &
pelm_pid=$!
for _ in $(seq 50); do grep -q Listening "$work/pelm.out" 2>/dev/null && break; sleep 0.1; done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$pelm_pid/status"; }
first_number() { awk '{ print $1 }'; }

# Warm both servers and the page cache.
"$client" get "$pelm_port" /pelm/home/big.bin "$size" >/dev/null
"$client" get "$nginx_port" /big.bin "$size" >/dev/null

declare -a p_get p_api g_get p_put g_put p_rng g_rng
pelm_round() {
    p_get+=("$("$client" get "$pelm_port" /pelm/home/big.bin "$size" | first_number)")
    p_api+=("$("$client" get "$pelm_port" '/pelm/?cmd=download&path=big.bin' "$size" | first_number)")
    p_put+=("$("$client" put "$pelm_port" POST '/pelm/?cmd=upload&path=up.bin' "$work/share/big.bin" | first_number)")
    rm -f "$work/share/up.bin"
    sync
    p_rng+=("$("$client" ranges "$pelm_port" /pelm/home/big.bin "$work/share/big.bin" "$ranges" "$piece" | first_number)")
}
nginx_round() {
    g_get+=("$("$client" get "$nginx_port" /big.bin "$size" | first_number)")
    if [ "$dav" = yes ]; then
        g_put+=("$("$client" put "$nginx_port" PUT /dav/up.bin "$work/share/big.bin" | first_number)")
        rm -f "$work/www/dav/up.bin"
        sync
    fi
    g_rng+=("$("$client" ranges "$nginx_port" /big.bin "$work/share/big.bin" "$ranges" "$piece" | first_number)")
}
# Each round takes every measure of one server, then of the other; who goes first alternates, so
# neither always inherits the other's left-over work (the written pages, for one).
for round in $(seq "$runs"); do
    if [ $((round % 2)) -eq 1 ]; then
        pelm_round
        nginx_round
    else
        nginx_round
        pelm_round
    fi
    echo "round $round of $runs done"
done

pg=$(printf '%s\n' "${p_get[@]}" | median)
gg=$(printf '%s\n' "${g_get[@]}" | median)
pa=$(printf '%s\n' "${p_api[@]}" | median)
pp=$(printf '%s\n' "${p_put[@]}" | median)
pr=$(printf '%s\n' "${p_rng[@]}" | median)
gr=$(printf '%s\n' "${g_rng[@]}" | median)
peak=$(peak_kib)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v limit="$2" -v dir="$3" 'BEGIN { ok = dir == "min" ? r >= limit : r <= limit; print ok ? "ok" : "FAILS" }'; }

echo
printf '%-44s %12s %12s %7s  %s\n' measure pelm-serve nginx ratio "goal"
r=$(ratio "$pg" "$gg")
printf '%-44s %12s %12s %7s  %s\n' "download 1 GiB, plain form (MB/s)" "$pg" "$gg" "$r" ">= 0.90 $(verdict "$r" 0.9 min)"
r=$(ratio "$pa" "$gg")
printf '%-44s %12s %12s %7s  %s\n' "download 1 GiB, download command (MB/s)" "$pa" "$gg" "$r" "(for information)"
if [ "$dav" = yes ]; then
    gp=$(printf '%s\n' "${g_put[@]}" | median)
    r=$(ratio "$pp" "$gp")
    printf '%-44s %12s %12s %7s  %s\n' "upload 1 GiB (MB/s; nginx: WebDAV PUT)" "$pp" "$gp" "$r" ">= 0.90 $(verdict "$r" 0.9 min)"
else
    printf '%-44s %12s %12s\n' "upload 1 GiB (MB/s)" "$pp" "-"
fi
r=$(ratio "$pr" "$gr")
printf '%-44s %12s %12s %7s  %s\n' "$ranges range requests of 4 KiB (ms in all)" "$pr" "$gr" "$r" "<= 1.00 $(verdict "$r" 1.0 max)"
printf '%-44s %12s %12s %7s  %s\n' "pelm-serve peak RSS, VmHWM (KiB)" "$peak" "" "" \
    "< 16384 $([ "$peak" -lt 16384 ] && echo ok || echo FAILS)"
