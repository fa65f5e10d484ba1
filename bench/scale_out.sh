#!/usr/bin/env bash
# Scale-out: throughput and p99 latency of the Thrift route in token mode (auth cookie, substitute session id)
# on one build/sorvane with the N server cores against two instances with N/2 cores each behind nginx (round
# robin, keep-alive upstream, on cores of its own), all in front of the same fast stand-in. The instances read
# one token key file, so either one honours the token that wrk sends. Each row also gives the CPU the sorvane
# instances used and the requests per CPU-second.
# Usage: bench/scale_out.sh [build-dir] [seconds-per-run]
# Environment: SERVER_CPUS (the N server cores, 2 or more; the second instance takes the second half),
# NGINX_CPUS, CLIENT_CPUS, BACKEND_CPUS; KEEP_WORK=1 keeps the work folder (logs, configuration).
set -euo pipefail

BUILD_DIR=${1:-build}
SECONDS_PER_RUN=${2:-5}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
BACKEND=$(realpath "$BUILD_DIR/bench/fast_thrift_backend")
TOKEN_TOOL=$(realpath "$BUILD_DIR/tests/token_tool")
SERVER_CPUS=${SERVER_CPUS:-0-1}
NGINX_CPUS=${NGINX_CPUS:-2}
CLIENT_CPUS=${CLIENT_CPUS:-3-4}
BACKEND_CPUS=${BACKEND_CPUS:-5-6}
THREADS=2
CONNECTIONS=32
SUBSTITUTE="QHQZKJG_DQTM_NAFTHKY_DN"

# shellcheck source=bench/bench_support.sh
source "$(dirname "$0")/bench_support.sh"

# The cores of a taskset list one by one: "0-2,5" gives "0 1 2 5".
cpu_numbers() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done | tr '\n' ' '
}
read -ra server_cores <<<"$(cpu_numbers "$SERVER_CPUS")"
half=$((${#server_cores[@]} / 2))
[ "$half" -ge 1 ] || { echo "SERVER_CPUS must name 2 cores or more" >&2; exit 2; }
first_half=$(IFS=,; echo "${server_cores[*]:0:half}")
second_half=$(IFS=,; echo "${server_cores[*]:half:half}")
nginx_workers=$(wc -w <<<"$(cpu_numbers "$NGINX_CPUS")")

begin_work sorvane-scale-out

backend_port=$(free_port)
start "$BACKEND_CPUS" "$work" "$BACKEND" serve "$backend_port" "$(wc -w <<<"$(cpu_numbers "$BACKEND_CPUS")")"
backend_url="http://127.0.0.1:$backend_port"
"$BACKEND" write-call "$SUBSTITUTE" "$work/token_call.bin"
token=$(bench_token "$TOKEN_TOOL")

server_list=$(IFS=,; echo "${server_cores[*]:0:half*2}")
start_sorvane "$server_list" one "$SORVANE" "$backend_url" --enable-legacy-auth=false
one_pid=$last_pid one_port=$sorvane_port
start_sorvane "$first_half" first "$SORVANE" "$backend_url" --enable-legacy-auth=false
first_pid=$last_pid first_port=$sorvane_port
start_sorvane "$second_half" second "$SORVANE" "$backend_url" --enable-legacy-auth=false
second_pid=$last_pid second_port=$sorvane_port

nginx_port=$(free_port)
start_nginx "$NGINX_CPUS" "$nginx_workers" <<CONF
  access_log $work/nginx/access.log;
  upstream sorvane {
    server 127.0.0.1:$first_port;
    server 127.0.0.1:$second_port;
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://sorvane;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$http_host;
    }
  }
CONF

for port in "$backend_port" "$one_port" "$first_port" "$second_port" "$nginx_port"; do wait_port "$port"; done

cat > "$work/call.lua" <<LUA
local file = io.open("$work/token_call.bin", "rb")
wrk.body = file:read("*a")
file:close()
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/vnd.apache.thrift.binary"
wrk.headers["Cookie"] = "zum=$token"
LUA
export WRK_SCRIPT=$work/call.lua

# Every instance and nginx must answer the call before they are measured: a build without the Thrift route, or a
# token that an instance cannot read, would otherwise be measured as fast errors.
for port in "$one_port" "$first_port" "$second_port" "$nginx_port"; do
  status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/vnd.apache.thrift.binary' \
    -H "Cookie: zum=$token" --data-binary @"$work/token_call.bin" "http://127.0.0.1:$port/")
  [ "$status" = 200 ] || { echo "the Thrift call on port $port answers $status, not 200" >&2; exit 1; }
done

echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; sorvane on cores $server_list" \
  "(two instances: $first_half and $second_half), nginx on $NGINX_CPUS"
printf '%-22s %11s %9s %8s %6s %11s\n' "setup" "requests/s" "p99" "non-2xx" "cores" "per CPU-s"
row() { printf '%-22s %11s %9s %8s %6s %11s\n' "$@"; }
read -r o_rps o_p99 o_bad o_cores o_cpu < <(measure "http://127.0.0.1:$one_port/" "$one_pid")
row "one instance" "$o_rps" "$o_p99" "$o_bad" "$o_cores" "$o_cpu"
read -r t_rps t_p99 t_bad t_cores t_cpu < <(measure "http://127.0.0.1:$nginx_port/" "$first_pid" "$second_pid")
row "two behind nginx" "$t_rps" "$t_p99" "$t_bad" "$t_cores" "$t_cpu"
awk -v o="$o_rps" -v oc="$o_cpu" -v t="$t_rps" -v tc="$t_cpu" 'BEGIN {
  printf "ratio two/one: requests/s %.2f, per CPU-s %.2f\n", t / o, tc / oc
}'
