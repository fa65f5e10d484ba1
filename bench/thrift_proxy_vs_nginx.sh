#!/usr/bin/env bash
# Throughput and p99 latency of the Thrift route: wrk POSTs a binary `sql_execute` call to "/" of
# build/sorvane in legacy mode (no cookie) and in token mode (auth cookie, substitute session id), beside the
# reverse proxy on its own, nginx (proxy_pass with a keep-alive upstream) and the database stand-in alone, all
# in front of the same fast stand-in, one after the other in one run. The servers measured share the same
# cores; wrk and the stand-in run on others. Besides requests/s, each row gives the CPU the server used and
# the requests per CPU-second, which holds up better on a shared machine. Token mode is compared with the bound
# that its RSA private-key operations set: two per call (validating the cookie, issuing the renewed one), at
# the rate `openssl speed` reports per CPU-second.
# With --repeat N every setup is measured N times, interleaved (one run measures each in turn), and the median
# of each ratio follows, so that the noise of a shared machine shows.
# Usage: bench/thrift_proxy_vs_nginx.sh [--repeat N] [build-dir] [seconds-per-run]
# Environment: SERVER_CPUS and SERVER_CORES (the cores of the servers measured and their count), CLIENT_CPUS,
# BACKEND_CPUS; KEEP_WORK=1 keeps the work folder (logs, configuration) for a look afterwards.
set -euo pipefail

# shellcheck source=bench/bench_support.sh
source "$(dirname "$0")/bench_support.sh"
repeat_option "$@"
BUILD_DIR=${ARGS[0]:-build}
SECONDS_PER_RUN=${ARGS[1]:-5}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
BACKEND=$(realpath "$BUILD_DIR/bench/fast_thrift_backend")
PROXY_ONLY=$(realpath "$BUILD_DIR/bench/proxy_only_server")
TOKEN_TOOL=$(realpath "$BUILD_DIR/tests/token_tool")
SERVER_CPUS=${SERVER_CPUS:-0-1}
SERVER_CORES=${SERVER_CORES:-2}
CLIENT_CPUS=${CLIENT_CPUS:-2-3}
BACKEND_CPUS=${BACKEND_CPUS:-4-5}
THREADS=2
CONNECTIONS=32
SUBSTITUTE="QHQZKJG_DQTM_NAFTHKY_DN"

begin_work sorvane-thrift-bench

backend_port=$(free_port)
start "$BACKEND_CPUS" "$work" "$BACKEND" serve "$backend_port" 2
backend_pid=$last_pid
backend_url="http://127.0.0.1:$backend_port"

"$BACKEND" write-call "legacy-session-id" "$work/legacy_call.bin"
"$BACKEND" write-call "$SUBSTITUTE" "$work/token_call.bin"

# The token: one session that stays valid for the whole run, under the server's own key.
token=$(bench_token "$TOKEN_TOOL")

start_sorvane "$SERVER_CPUS" legacy "$SORVANE" "$backend_url"
legacy_pid=$last_pid legacy_port=$sorvane_port
start_sorvane "$SERVER_CPUS" token "$SORVANE" "$backend_url" --enable-legacy-auth=false
token_pid=$last_pid token_port=$sorvane_port
proxy_port=$(free_port)
start "$SERVER_CPUS" "$work" "$PROXY_ONLY" "$proxy_port" "$backend_url" "$SERVER_CORES"
proxy_pid=$last_pid

nginx_port=$(free_port)
start_nginx "$SERVER_CPUS" "$SERVER_CORES" <<CONF
  access_log $work/nginx/access.log;
  upstream database { server 127.0.0.1:$backend_port; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://database;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$http_host;
      proxy_set_header X-Real-IP \$remote_addr;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto \$scheme;
    }
  }
CONF

for port in "$backend_port" "$legacy_port" "$token_port" "$proxy_port" "$nginx_port"; do wait_port "$port"; done

cat > "$work/call.lua" <<'LUA'
local file = io.open(os.getenv("CALL_FILE"), "rb")
wrk.body = file:read("*a")
file:close()
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/vnd.apache.thrift.binary"
local cookie = os.getenv("AUTH_COOKIE")
if cookie and cookie ~= "" then wrk.headers["Cookie"] = cookie end
LUA
export WRK_SCRIPT=$work/call.lua

# The Thrift route exists only in a build that has the call chain: probe before measuring it.
route_ready() {
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/vnd.apache.thrift.binary' \
    --data-binary @"$work/legacy_call.bin" "http://127.0.0.1:$1/")
  [ "$status" = 200 ]
}

sorvane_ready=""
if route_ready "$legacy_port"; then sorvane_ready=1; fi
sign=""  # RSA-2048 signatures per CPU-second, taken once, after the first run's rows
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
row() { printf '%-16s %11s %9s %8s %6s %11s\n' "$@"; }
ratio_row() { printf '%-30s %12.2f %12.2f\n' "$@"; }
proxy_rps=() proxy_cpu=() legacy_rps=() legacy_cpu=() token_cpu=()  # each run's ratios

for run in $(seq "$REPEAT"); do
  [ "$REPEAT" = 1 ] || echo "run $run of $REPEAT"
  echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; servers on cores $SERVER_CPUS"
  printf '%-16s %11s %9s %8s %6s %11s\n' "setup" "requests/s" "p99" "non-2xx" "cores" "per CPU-s"
  read -r b_rps b_p99 b_bad b_cores b_cpu < <(CALL_FILE=$work/legacy_call.bin measure "$backend_url/" "$backend_pid")
  row "stand-in alone" "$b_rps" "$b_p99" "$b_bad" "$b_cores" "$b_cpu"
  # shellcheck disable=SC2046
  read -r n_rps n_p99 n_bad n_cores n_cpu < <(CALL_FILE=$work/legacy_call.bin \
    measure "http://127.0.0.1:$nginx_port/" $(nginx_pids))
  row "nginx" "$n_rps" "$n_p99" "$n_bad" "$n_cores" "$n_cpu"
  read -r p_rps p_p99 p_bad p_cores p_cpu < <(CALL_FILE=$work/legacy_call.bin \
    measure "http://127.0.0.1:$proxy_port/" "$proxy_pid")
  row "proxy alone" "$p_rps" "$p_p99" "$p_bad" "$p_cores" "$p_cpu"
  if [ -n "$sorvane_ready" ]; then
    read -r l_rps l_p99 l_bad l_cores l_cpu < <(CALL_FILE=$work/legacy_call.bin \
      measure "http://127.0.0.1:$legacy_port/" "$legacy_pid")
    row "sorvane legacy" "$l_rps" "$l_p99" "$l_bad" "$l_cores" "$l_cpu"
    read -r t_rps t_p99 t_bad t_cores t_cpu < <(CALL_FILE=$work/token_call.bin AUTH_COOKIE="zum=$token" \
      measure "http://127.0.0.1:$token_port/" "$token_pid")
    row "sorvane token" "$t_rps" "$t_p99" "$t_bad" "$t_cores" "$t_cpu"
  else
    echo "sorvane: POST / is not a Thrift route in this build; legacy and token modes skipped"
  fi

  [ -n "$sign" ] || sign=$(taskset -c "${SERVER_CPUS%%[-,]*}" openssl speed -seconds 3 rsa2048 2>/dev/null |
    awk '$1 == "rsa" && $2 == 2048 {print $(NF-1)}')
  bound=$(quotient "$sign" 2)
  printf '%-30s %12s %12s\n' "ratio" "requests/s" "per CPU-s"
  proxy_rps+=("$(quotient "$p_rps" "$n_rps")") proxy_cpu+=("$(quotient "$p_cpu" "$n_cpu")")
  ratio_row "proxy alone / nginx" "${proxy_rps[-1]}" "${proxy_cpu[-1]}"
  if [ -n "$sorvane_ready" ]; then
    legacy_rps+=("$(quotient "$l_rps" "$n_rps")") legacy_cpu+=("$(quotient "$l_cpu" "$n_cpu")")
    ratio_row "sorvane legacy / nginx" "${legacy_rps[-1]}" "${legacy_cpu[-1]}"
  fi
  printf 'RSA-2048 sign/s per CPU-second: %.1f; token bound: %.1f calls per CPU-second\n' "$sign" "$bound"
  if [ -n "$sorvane_ready" ]; then
    token_cpu+=("$(quotient "$t_cpu" "$bound")")
    printf '%-30s %12s %12.2f\n' "sorvane token / bound" "" "${token_cpu[-1]}"
  fi
done

if [ "$REPEAT" != 1 ]; then
  printf '%-30s %12s %12s\n' "median ratio over $REPEAT runs" "requests/s" "per CPU-s"
  ratio_row "proxy alone / nginx" "$(median "${proxy_rps[@]}")" "$(median "${proxy_cpu[@]}")"
  if [ -n "$sorvane_ready" ]; then
    ratio_row "sorvane legacy / nginx" "$(median "${legacy_rps[@]}")" "$(median "${legacy_cpu[@]}")"
    printf '%-30s %12s %12.2f\n' "sorvane token / bound" "" "$(median "${token_cpu[@]}")"
  fi
fi
