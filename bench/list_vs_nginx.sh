#!/usr/bin/env bash
# Folder listing speed: pelm-serve's "list" against nginx's autoindex of the same folders, side by
# side in one run, on loopback. Usage: bench/list_vs_nginx.sh [sizes...] (default 1000 10000 100000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sizes=("${@:-1000 10000 100000}")
read -r -a sizes <<<"${sizes[*]}"

"$top/scripts/install-deps.sh" nginx-light
"$top/scripts/build.sh" "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DPELM_BUILD_TESTS=OFF >/dev/null

work=$(mktemp -d /tmp/pelm-bench-list.XXXXXX)
chmod 755 "$work" # nginx workers run as another user
pelm_pid=""
nginx_conf="$work/nginx.conf"
cleanup() {
    [ -n "$pelm_pid" ] && kill "$pelm_pid" 2>/dev/null || true
    [ -f "$work/nginx.pid" ] && nginx -c "$nginx_conf" -s stop 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

for n in "${sizes[@]}"; do
    mkdir -p "$work/share/d$n"
    (cd "$work/share/d$n" && seq -f "file-%08g.txt" 1 "$n" | xargs touch)
done

nginx_port=38881
pelm_port=38882
cat >"$nginx_conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/tmp;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/share;
        autoindex on;
    }
}
CONF
mkdir -p "$work/tmp"
nginx -c "$nginx_conf"

"$top/build-bench/app/serve/pelm-serve" --bind 127.0.0.1 --port "$pelm_port" "$work/share" >"$work/pelm.out" &
pelm_pid=$!
for _ in $(seq 50); do grep -q Listening "$work/pelm.out" 2>/dev/null && break; sleep 0.1; done

# Median time in milliseconds of repeated requests to one URL.
median_ms() {
    local url=$1 runs=$2
    for _ in $(seq "$runs"); do
        curl -s -o /dev/null -w '%{time_total}\n' "$url"
    done | sort -n | awk '{ t[NR] = $1 } END { printf "%.2f", t[int((NR + 1) / 2)] * 1000 }'
}

printf '%-8s %12s %12s %8s\n' entries pelm_ms nginx_ms ratio
declare -A pelm
for n in "${sizes[@]}"; do
    runs=$((n >= 100000 ? 9 : 21))
    curl -s -o /dev/null "http://127.0.0.1:$pelm_port/pelm/?cmd=list&path=d$n"     # warm the caches
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/d$n/"
    p=$(median_ms "http://127.0.0.1:$pelm_port/pelm/?cmd=list&path=d$n" "$runs")
    g=$(median_ms "http://127.0.0.1:$nginx_port/d$n/" "$runs")
    pelm[$n]=$p
    printf '%-8s %12s %12s %8s\n' "$n" "$p" "$g" "$(awk -v a="$p" -v b="$g" 'BEGIN { printf "%.2f", a / b }')"
done
if [ -n "${pelm[10000]:-}" ] && [ -n "${pelm[100000]:-}" ]; then
    awk -v a="${pelm[100000]}" -v b="${pelm[10000]}" 'BEGIN { printf "pelm 100000 / 10000: %.2f (linear: about 10, limit 12)\n", a / b }'
fi
