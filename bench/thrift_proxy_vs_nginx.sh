#!/usr/bin/env bash
# Throughput and p99 latency of the Thrift route: wrk POSTs a binary `sql_execute` call to "/" of
# build/sorvane in legacy mode (no cookie) and in token mode (auth cookie, substitute session id), beside the
# reverse proxy on its own, nginx (proxy_pass with a keep-alive upstream) and the database stand-in alone, all
# in front of the same fast stand-in, one after the other in one run. The servers measured share the same
# cores; wrk and the stand-in run on others. Besides requests/s, each row gives the CPU the server used and
# the requests per CPU-second, which holds up better on a shared machine.
# Token mode runs with a 2048-bit key pair and with a 4096-bit one (what the server makes at start without a key
# file), in three shapes:
# - burst: one login, many calls a second (wrk, one cookie); aim: at least 0.8 of legacy mode's calls per
#   CPU-second;
# - spread: SPREAD_LOGINS logins (default 100), each calling once a second and keeping the cookie it is given,
#   against legacy mode at the same pace; aim: the CPU a call adds is at most one 4096-bit signature (validating
#   and re-issuing afresh would cost two private-key operations); where perf can put uprobes on libcrypto, the
#   RSA private-key operations are also counted: at most one signature per call and no decryption;
# - idle: one connection calling in turn; aim: p50 within 1 ms of legacy mode's.
# With --repeat N every setup is measured N times, interleaved (one run measures each in turn), and the median
# of each ratio follows, so that the noise of a shared machine shows.
# Usage: bench/thrift_proxy_vs_nginx.sh [--repeat N] [build-dir] [seconds-per-run]
# Environment: SERVER_CPUS and SERVER_CORES (the cores of the servers measured and their count), CLIENT_CPUS,
# BACKEND_CPUS, SPREAD_LOGINS; KEEP_WORK=1 keeps the work folder (logs, configuration) for a look afterwards.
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

# The tokens: one session that stays valid for the whole run, under the server's own key; the spread's logins
# each have a session of their own.
token=$(bench_token "$TOKEN_TOOL")
token4096=$(bench_token "$TOKEN_TOOL" 4096 "$work/jwt4096.pem")
SPREAD_LOGINS=${SPREAD_LOGINS:-100}
for i in $(seq "$SPREAD_LOGINS"); do
  bench_token "$TOKEN_TOOL" 4096 "$work/jwt4096.pem" "spread-session-$i"
  echo
done > "$work/spread_tokens"

start_sorvane "$SERVER_CPUS" legacy "$SORVANE" "$backend_url"
legacy_pid=$last_pid legacy_port=$sorvane_port
start_sorvane "$SERVER_CPUS" token "$SORVANE" "$backend_url" --enable-legacy-auth=false
token_pid=$last_pid token_port=$sorvane_port
KEY_FILE=$work/jwt4096.pem start_sorvane "$SERVER_CPUS" token4096 "$SORVANE" "$backend_url" --enable-legacy-auth=false
token4096_pid=$last_pid token4096_port=$sorvane_port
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

for port in "$backend_port" "$legacy_port" "$token_port" "$token4096_port" "$proxy_port" "$nginx_port"; do
  wait_port "$port"
done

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

# spread <port> <server pid> <call file> [tokens file]: SPREAD_LOGINS logins each calling once a second, each
# keeping the auth cookie it is given; prints "calls CPU-ms-per-call p50-ms non-200 signatures-per-call
# decryptions-per-call" of the last SECONDS_PER_RUN seconds (a second of calls comes first, so that each login
# has a cookie of the server's own). The last two are counted by `perf stat` on the events in RSA_PROBES, "-"
# without them.
cat > "$work/spread.py" <<'PY'
import http.client, statistics, sys, threading, time
import os, signal, subprocess
port, pid, call_file, seconds, logins = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
tokens = open(sys.argv[6]).read().split()[:logins] if len(sys.argv) > 6 else [None] * logins
body = open(call_file, "rb").read()
def ticks():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])
begin = time.time() + 1.0
window = (begin + 1.0, begin + 1.0 + seconds)
latencies, bad, lock = [], [0], threading.Lock()
def login(i, token):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    at = begin + i / len(tokens)
    while at < window[1]:
        time.sleep(max(0.0, at - time.time()))
        headers = {"Content-Type": "application/vnd.apache.thrift.binary"}
        if token: headers["Cookie"] = "zum=" + token
        started = time.time()
        connection.request("POST", "/", body=body, headers=headers)
        answer = connection.getresponse()
        answer.read()
        took = time.time() - started
        for line in answer.headers.get_all("Set-Cookie") or []:
            if line.startswith("zum="): token = line[4:].split(";", 1)[0]
        if window[0] <= started < window[1]:
            with lock:
                latencies.append(took)
                bad[0] += answer.status != 200
        at += 1.0
threads = [threading.Thread(target=login, args=(i, t)) for i, t in enumerate(tokens)]
for thread in threads: thread.start()
probes = os.environ.get("RSA_PROBES", "")
time.sleep(max(0.0, window[0] - time.time())); before = ticks()
counter = subprocess.Popen(["perf", "stat", "-x,", "-e", probes, "-p", pid], stderr=subprocess.PIPE, text=True) \
    if probes else None
time.sleep(max(0.0, window[1] - time.time())); after = ticks()
counts = ["-", "-"]
if counter:
    counter.send_signal(signal.SIGINT)
    lines = [line.split(",") for line in counter.communicate()[1].splitlines()]
    found = [int(f[0]) for f in lines if len(f) > 2 and f[0].isdigit()]
    if len(found) == 2: counts = [f"{n / max(1, len(latencies)):.3f}" for n in found]
for thread in threads: thread.join()
hz = os.sysconf("SC_CLK_TCK")
print(len(latencies), f"{(after - before) / hz * 1000 / max(1, len(latencies)):.3f}",
      f"{statistics.median(latencies) * 1000:.3f}", bad[0], *counts)
PY
spread() {
  RSA_PROBES=$rsa_probes taskset -c "$CLIENT_CPUS" /usr/bin/python3 "$work/spread.py" "$1" "$2" "$3" \
    "$SECONDS_PER_RUN" "$SPREAD_LOGINS" "${@:4}"
}
add_rsa_probes "$SORVANE"
[ -n "$rsa_probes" ] || echo "no uprobes on libcrypto here (perf or tracefs missing): private-key operations uncounted"

# idle_p50 <url> [cookie]: the median latency in ms of calls made one at a time over one connection.
idle_p50() {
  AUTH_COOKIE=${2:-} taskset -c "$CLIENT_CPUS" wrk -t1 -c1 -d"${SECONDS_PER_RUN}s" --latency -s "$WRK_SCRIPT" "$1" |
    awk '$1 == "50%" { v = $2 + 0; if ($2 ~ /us$/) v /= 1000; else if ($2 ~ /[0-9]s$/ && $2 !~ /ms$/) v *= 1000;
                       printf "%.3f\n", v }'
}

sorvane_ready=""
if route_ready "$legacy_port"; then sorvane_ready=1; fi
sign=""  # RSA-4096 signatures per CPU-second, taken once, after the first run's rows
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
row() { printf '%-18s %11s %9s %8s %6s %11s\n' "$@"; }
ratio_row() { printf '%-32s %12.2f %12.2f\n' "$@"; }
aim_row() { printf '%-32s %12.2f   aim %s\n' "$@"; }
proxy_rps=() proxy_cpu=() legacy_rps=() legacy_cpu=() burst2048=() burst4096=() spread_sign=() spread_signs=()
spread_decrypts=() idle_gap=()

for run in $(seq "$REPEAT"); do
  [ "$REPEAT" = 1 ] || echo "run $run of $REPEAT"
  echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; servers on cores $SERVER_CPUS"
  printf '%-18s %11s %9s %8s %6s %11s\n' "setup" "requests/s" "p99" "non-2xx" "cores" "per CPU-s"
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
    row "token 2048 burst" "$t_rps" "$t_p99" "$t_bad" "$t_cores" "$t_cpu"
    read -r f_rps f_p99 f_bad f_cores f_cpu < <(CALL_FILE=$work/token_call.bin AUTH_COOKIE="zum=$token4096" \
      measure "http://127.0.0.1:$token4096_port/" "$token4096_pid")
    row "token 4096 burst" "$f_rps" "$f_p99" "$f_bad" "$f_cores" "$f_cpu"

    spread_row() { printf '%-18s %11s %12s %9s %8s %10s %10s\n' "$@"; }
    spread_row "spread" "calls" "CPU ms/call" "p50 ms" "non-200" "signs/call" "decrypts/call"
    read -r sl_calls sl_ms sl_p50 sl_bad sl_signs sl_decrypts < <(spread "$legacy_port" "$legacy_pid" \
      "$work/legacy_call.bin")
    spread_row "legacy" "$sl_calls" "$sl_ms" "$sl_p50" "$sl_bad" "$sl_signs" "$sl_decrypts"
    read -r st_calls st_ms st_p50 st_bad st_signs st_decrypts < <(spread "$token4096_port" "$token4096_pid" \
      "$work/token_call.bin" "$work/spread_tokens")
    spread_row "token 4096" "$st_calls" "$st_ms" "$st_p50" "$st_bad" "$st_signs" "$st_decrypts"

    il_p50=$(CALL_FILE=$work/legacy_call.bin idle_p50 "http://127.0.0.1:$legacy_port/")
    it_p50=$(CALL_FILE=$work/token_call.bin idle_p50 "http://127.0.0.1:$token4096_port/" "zum=$token4096")
    printf 'idle p50: legacy %s ms, token 4096 %s ms\n' "$il_p50" "$it_p50"
  else
    echo "sorvane: POST / is not a Thrift route in this build; legacy and token modes skipped"
  fi

  [ -n "$sign" ] || sign=$(taskset -c "${SERVER_CPUS%%[-,]*}" openssl speed -seconds 3 rsa4096 2>/dev/null |
    awk '$1 == "rsa" && $2 == 4096 {print $(NF-1)}')
  printf '%-32s %12s %12s\n' "ratio" "requests/s" "per CPU-s"
  proxy_rps+=("$(quotient "$p_rps" "$n_rps")") proxy_cpu+=("$(quotient "$p_cpu" "$n_cpu")")
  ratio_row "proxy alone / nginx" "${proxy_rps[-1]}" "${proxy_cpu[-1]}"
  printf 'RSA-4096 sign/s per CPU-second: %.1f (%.2f ms a signature)\n' "$sign" "$(quotient 1000 "$sign")"
  if [ -n "$sorvane_ready" ]; then
    legacy_rps+=("$(quotient "$l_rps" "$n_rps")") legacy_cpu+=("$(quotient "$l_cpu" "$n_cpu")")
    ratio_row "sorvane legacy / nginx" "${legacy_rps[-1]}" "${legacy_cpu[-1]}"
    burst2048+=("$(quotient "$t_cpu" "$l_cpu")") burst4096+=("$(quotient "$f_cpu" "$l_cpu")")
    aim_row "burst 2048 / legacy, per CPU-s" "${burst2048[-1]}" ">= 0.8"
    aim_row "burst 4096 / legacy, per CPU-s" "${burst4096[-1]}" ">= 0.8"
    spread_sign+=("$(awk -v t="$st_ms" -v l="$sl_ms" -v s="$sign" 'BEGIN { printf "%.6f", (t - l) * s / 1000 }')")
    aim_row "spread: added CPU / signature" "${spread_sign[-1]}" "<= 1 (2 when validated afresh)"
    if [ -n "$rsa_probes" ]; then
      spread_signs+=("$st_signs") spread_decrypts+=("$st_decrypts")
      aim_row "spread: signatures per call" "$st_signs" "<= 1"
      aim_row "spread: decryptions per call" "$st_decrypts" "0"
    fi
    idle_gap+=("$(awk -v t="$it_p50" -v l="$il_p50" 'BEGIN { printf "%.6f", t - l }')")
    aim_row "idle p50: token - legacy, ms" "${idle_gap[-1]}" "<= 1"
  fi
done

if [ "$REPEAT" != 1 ]; then
  printf '%-32s %12s %12s\n' "median ratio over $REPEAT runs" "requests/s" "per CPU-s"
  ratio_row "proxy alone / nginx" "$(median "${proxy_rps[@]}")" "$(median "${proxy_cpu[@]}")"
  if [ -n "$sorvane_ready" ]; then
    ratio_row "sorvane legacy / nginx" "$(median "${legacy_rps[@]}")" "$(median "${legacy_cpu[@]}")"
    aim_row "burst 2048 / legacy, per CPU-s" "$(median "${burst2048[@]}")" ">= 0.8"
    aim_row "burst 4096 / legacy, per CPU-s" "$(median "${burst4096[@]}")" ">= 0.8"
    aim_row "spread: added CPU / signature" "$(median "${spread_sign[@]}")" "<= 1 (2 when validated afresh)"
    if [ -n "$rsa_probes" ]; then
      aim_row "spread: signatures per call" "$(median "${spread_signs[@]}")" "<= 1"
      aim_row "spread: decryptions per call" "$(median "${spread_decrypts[@]}")" "0"
    fi
    aim_row "idle p50: token - legacy, ms" "$(median "${idle_gap[@]}")" "<= 1"
  fi
fi
