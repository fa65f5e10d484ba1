#!/usr/bin/env bash
# One large Thrift call through the server: a binary `load_table_binary_arrow` call of BODY_MB megabytes POSTed
# to "/" of build/sorvane in token mode (field 1 rewritten) and in legacy mode (sent as received), beside nginx
# proxy_pass, all in front of the same fast stand-in, in one run. Gives MB/s (best of RUNS) and the growth of
# each server's peak RSS over its resident size before the first call, also as a multiple of the body, and
# whether each mode meets its aims: at least 0.8 of nginx's MB/s, peak RSS growth at most 64 MiB.
# Usage: bench/large_call.sh [build-dir]
# Environment: BODY_MB (512), RUNS (2), SERVER_CPUS, CLIENT_CPUS, BACKEND_CPUS; KEEP_WORK=1 keeps the work folder.
set -euo pipefail

BUILD_DIR=${1:-build}
BODY_MB=${BODY_MB:-512}
RUNS=${RUNS:-2}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
BACKEND=$(realpath "$BUILD_DIR/bench/fast_thrift_backend")
TOKEN_TOOL=$(realpath "$BUILD_DIR/tests/token_tool")
SERVER_CPUS=${SERVER_CPUS:-0-1}
CLIENT_CPUS=${CLIENT_CPUS:-2}
BACKEND_CPUS=${BACKEND_CPUS:-3}
SUBSTITUTE="QHQZKJG_DQTM_NAFTHKY_DN"

# shellcheck source=bench/bench_support.sh
source "$(dirname "$0")/bench_support.sh"
begin_work sorvane-large-call

# write_call <session id> <file>: the call in the binary protocol, its Arrow stream BODY_MB megabytes of zeros.
write_call() {
  /usr/bin/python3 - "$1" "$2" "$BODY_MB" <<'PY'
import struct, sys
session, path, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
def string(field_id, value):
    return struct.pack(">bhi", 11, field_id, len(value)) + value
size = megabytes << 20
with open(path, "wb") as out:
    name = b"load_table_binary_arrow"
    out.write(struct.pack(">Ii", 0x80010001, len(name)) + name + struct.pack(">i", 1))
    out.write(string(1, session.encode()) + string(2, b"flights") + struct.pack(">bhi", 11, 3, size))
    chunk = bytes(1 << 20)
    for _ in range(megabytes):
        out.write(chunk)
    out.write(struct.pack(">bhb", 2, 4, 1) + b"\0")
PY
}
write_call "legacy-session-id" "$work/legacy_call.bin"
write_call "$SUBSTITUTE" "$work/token_call.bin"
body_bytes=$(stat -c %s "$work/legacy_call.bin")

backend_port=$(free_port)
start "$BACKEND_CPUS" "$work" "$BACKEND" serve "$backend_port" 1
backend_url="http://127.0.0.1:$backend_port"

token=$(bench_token "$TOKEN_TOOL")
start_sorvane "$SERVER_CPUS" legacy "$SORVANE" "$backend_url"
legacy_pid=$last_pid legacy_port=$sorvane_port
start_sorvane "$SERVER_CPUS" token "$SORVANE" "$backend_url" --enable-legacy-auth=false
token_pid=$last_pid token_port=$sorvane_port

nginx_port=$(free_port)
start_nginx "$SERVER_CPUS" 1 <<CONF
  access_log off;
  client_max_body_size 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  upstream database { server 127.0.0.1:$backend_port; keepalive 8; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://database;
      proxy_http_version 1.1;
      proxy_request_buffering off;
      proxy_set_header Connection "";
    }
  }
CONF

for port in "$backend_port" "$legacy_port" "$token_port" "$nginx_port"; do wait_port "$port"; done
sleep 0.5

kib() { awk -v k="$2" '$1 == k ":" {print $2}' "/proc/$1/status"; }

# post <port> <file> [cookie]: the best MB/s of RUNS uploads; fails unless each is answered 200.
post() {
  local best=0 out status seconds
  for _ in $(seq "$RUNS"); do
    out=$(taskset -c "$CLIENT_CPUS" curl -s -o /dev/null -w "%{http_code} %{time_total}" --data-binary @"$2" \
      -H 'Content-Type: application/vnd.apache.thrift.binary' ${3:+-H "Cookie: zum=$3"} "http://127.0.0.1:$1/")
    read -r status seconds <<<"$out"
    [ "$status" = 200 ] || { echo "port $1 answered $status" >&2; exit 1; }
    best=$(awk -v b="$best" -v s="$seconds" -v n="$body_bytes" 'BEGIN { r = n / 1048576 / s; print (r > b ? r : b) }')
  done
  echo "$best"
}

# growth_kib <pid> <RSS before in KiB>: the growth of <pid>'s peak RSS.
growth_kib() { echo $(( $(kib "$1" VmHWM) - $2 )); }

# row <name> <MB/s> <pid> <RSS before in KiB>: the peak RSS growth of <pid> (nginx: its worker).
row() {
  local growth
  growth=$(growth_kib "$3" "$4")
  awk -v n="$1" -v r="$2" -v g="$growth" -v b="$body_bytes" \
    'BEGIN { printf "%-16s %8.0f %14.0f %14.2f\n", n, r, g / 1024, g * 1024 / b }'
}

nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
before_nginx=$(kib "$nginx_worker" VmRSS)
before_legacy=$(kib "$legacy_pid" VmRSS)
before_token=$(kib "$token_pid" VmRSS)
nginx_rate=$(post "$nginx_port" "$work/legacy_call.bin")
legacy_rate=$(post "$legacy_port" "$work/legacy_call.bin")
token_rate=$(post "$token_port" "$work/token_call.bin" "$token")

echo "body: $((body_bytes >> 20)) MB; load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf '%-16s %8s %14s %14s\n' "setup" "MB/s" "peak RSS +MB" "x body"
row "nginx" "$nginx_rate" "$nginx_worker" "$before_nginx"
row "sorvane legacy" "$legacy_rate" "$legacy_pid" "$before_legacy"
row "sorvane token" "$token_rate" "$token_pid" "$before_token"
awk -v n="$nginx_rate" -v l="$legacy_rate" -v t="$token_rate" \
  'BEGIN { printf "MB/s against nginx: legacy %.2f, token %.2f\n", l / n, t / n }'
# aims <name> <MB/s> <pid> <RSS before in KiB>
aims() {
  awk -v n="$1" -v r="$2" -v x="$nginx_rate" -v g="$(growth_kib "$3" "$4")" 'BEGIN {
    ok = r >= 0.8 * x && g <= 64 * 1024
    printf "aims %s: %.2f of nginx (>= 0.80), peak RSS +%.0f MiB (<= 64): %s\n", n, r / x, g / 1024, ok ? "met" : "missed" }'
}
aims legacy "$legacy_rate" "$legacy_pid" "$before_legacy"
aims token "$token_rate" "$token_pid" "$before_token"
