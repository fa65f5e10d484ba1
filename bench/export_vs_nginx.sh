#!/usr/bin/env bash
# Download speed of a 1 GiB query-result export: curl POSTs /export to build/sorvane (the stand-in's COPY links
# a prepared 1 GiB file into the session's export folder, the server sends it from the open descriptor and
# removes it) beside curl GETting the same file from nginx (sendfile on), alternating, RUNS times each, over
# plain HTTP and over HTTPS (HTTP/1.1; both servers with the same certificate). Each row gives the speed and the
# CPU seconds the server used; the summary compares the medians of each transport (on a busy machine the CPU
# seconds vary less than the speeds). Aim: sorvane at 0.9 of nginx or better over plain HTTP.
# Usage: bench/export_vs_nginx.sh [build-dir] [runs]
# Environment: SERVER_CPUS and SERVER_CORES (the cores of the servers measured and their count), CLIENT_CPUS,
# STANDIN_CPUS; KEEP_WORK=1 keeps the work folder.
set -euo pipefail

BUILD_DIR=${1:-build}
RUNS=${2:-5}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
SOURCE_DIR=$(realpath "$(dirname "$0")/..")
SERVER_CPUS=${SERVER_CPUS:-0-1}
SERVER_CORES=${SERVER_CORES:-2}
CLIENT_CPUS=${CLIENT_CPUS:-2-3}
STANDIN_CPUS=${STANDIN_CPUS:-4}
SIZE_MIB=1024

# shellcheck source=bench/bench_support.sh
source "$(dirname "$0")/bench_support.sh"
begin_work sorvane-export-bench

data="$work/sorvane/data"
mkdir -p "$data" "$work/nginx/root"
# The export source lives in the data directory (the stand-in hard-links it); nginx serves the same bytes.
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$data/export-source"
ln "$data/export-source" "$work/nginx/root/export.csv"
chmod -R a+rX "$work"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/jwt.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$work/tls-key.pem" \
  -out "$work/tls-cert.pem" 2>/dev/null

start "$STANDIN_CPUS" "$work" /usr/bin/python3 "$SOURCE_DIR/tests/standin/standin.py" --binary-port 0 \
  --json-port 0 --ports-file "$work/standin.json" --export-data-dir "$data" --export-source "$data/export-source"
for _ in $(seq 600); do [ -s "$work/standin.json" ] && break; sleep 0.05; done
binary_port=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["binary"])' "$work/standin.json")
json_port=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["json"])' "$work/standin.json")

# One server per transport, both with the same data and key, so one login serves both.
backends=(--data "$data" --jwt-key-file "$work/jwt.pem" --backend-url "http://127.0.0.1:$json_port"
  --binary-backend-url "http://127.0.0.1:$binary_port")
mkdir -p "$work/sorvane-tls"
sorvane_port=$(free_port)
start "$SERVER_CPUS" "$work/sorvane" "$SORVANE" --port "$sorvane_port" "${backends[@]}"
sorvane_pid=$last_pid
sorvane_tls_port=$(free_port)
start "$SERVER_CPUS" "$work/sorvane-tls" "$SORVANE" --port "$sorvane_tls_port" "${backends[@]}" --enable-https \
  --cert "$work/tls-cert.pem" --key "$work/tls-key.pem"
sorvane_tls_pid=$last_pid

nginx_port=$(free_port)
nginx_tls_port=$(free_port)
start_nginx "$SERVER_CPUS" "$SERVER_CORES" <<CONF
  include /etc/nginx/mime.types;
  access_log $work/nginx/access.log;
  sendfile on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/root;
  }
  server {
    listen 127.0.0.1:$nginx_tls_port ssl;
    ssl_certificate $work/tls-cert.pem;
    ssl_certificate_key $work/tls-key.pem;
    root $work/nginx/root;
  }
CONF

wait_port "$sorvane_port"
wait_port "$sorvane_tls_port"
wait_port "$nginx_port"
wait_port "$nginx_tls_port"

cookie=$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' \
  -d '{"username":"admin","password":"demo-password","dbName":"velmar"}' \
  "http://127.0.0.1:$sorvane_port/session/create" | sed -n 's/^Set-Cookie: \(zum=[^;]*\).*/\1/p')
[ -n "$cookie" ] || { echo "no login at the server" >&2; exit 1; }
referer="http://127.0.0.1:$sorvane_port/velmar/sql-editor"

# One download: prints "bytes/s cpu-seconds" and checks the status and the size.
download() {  # download <server pid(s)> <curl arguments...>
  local pids=$1
  shift
  local before after out
  # shellcheck disable=SC2086
  before=$(ticks $pids)
  out=$(taskset -c "$CLIENT_CPUS" curl -s -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' "$@")
  # shellcheck disable=SC2086
  after=$(ticks $pids)
  read -r code size speed <<<"$out"
  [ "$code" = 200 ] && [ "$size" = $((SIZE_MIB * 1024 * 1024)) ] || { echo "download failed: $out" >&2; exit 1; }
  awk -v s="$speed" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%s %.2f\n", s, t / hz }'
}

# One export from sorvane: export <pid> <url>
export_from() {
  download "$1" -k --http1.1 -X POST -H "Cookie: $cookie" -H "Referer: $referer" \
    --data-urlencode "sql=SELECT * FROM demo" -d filename=export.csv -d filetype=csv "$2/export"
}

echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; servers on cores $SERVER_CPUS"
printf '%-4s %-8s %-6s %10s %12s\n' "run" "server" "proto" "MB/s" "server CPU-s"
row() {  # row <run> <server> <proto> <bytes/s> <cpu>
  printf '%-4s %-8s %-6s %10.0f %12s\n' "$1" "$2" "$3" "$(awk -v s="$4" 'BEGIN { print s / 1e6 }')" "$5"
}
declare -A speeds cpus
for run in $(seq "$RUNS"); do
  for proto in http https; do
    if [ "$proto" = http ]; then
      sorvane_url="http://127.0.0.1:$sorvane_port" pid=$sorvane_pid nginx_url="http://127.0.0.1:$nginx_port"
    else
      sorvane_url="https://127.0.0.1:$sorvane_tls_port" pid=$sorvane_tls_pid
      nginx_url="https://127.0.0.1:$nginx_tls_port"
    fi
    read -r speed cpu < <(export_from "$pid" "$sorvane_url")
    speeds[sorvane-$proto]+=" $speed"
    cpus[sorvane-$proto]+=" $cpu"
    row "$run" sorvane "$proto" "$speed" "$cpu"
    read -r speed cpu < <(download "$(nginx_pids)" -k --http1.1 "$nginx_url/export.csv")
    speeds[nginx-$proto]+=" $speed"
    cpus[nginx-$proto]+=" $cpu"
    row "$run" nginx "$proto" "$speed" "$cpu"
  done
done

for proto in http https; do
  # shellcheck disable=SC2086
  s=$(median ${speeds[sorvane-$proto]})
  # shellcheck disable=SC2086
  n=$(median ${speeds[nginx-$proto]})
  aim=""
  [ "$proto" = http ] && aim=" (aim >= 0.90)"
  # shellcheck disable=SC2086
  sc=$(median ${cpus[sorvane-$proto]})
  # shellcheck disable=SC2086
  nc=$(median ${cpus[nginx-$proto]})
  awk -v p="$proto" -v s="$s" -v n="$n" -v aim="$aim" -v sc="$sc" -v nc="$nc" 'BEGIN {
    printf "%s median MB/s: sorvane %.0f, nginx %.0f; ratio sorvane/nginx: %.2f%s\n", p, s / 1e6, n / 1e6, s / n, aim
    printf "%s median server CPU-s: sorvane %.2f, nginx %.2f\n", p, sc, nc }'
done
[ -z "$(ls -A "$data/export"/* 2>/dev/null)" ] || echo "warning: export files were left behind" >&2
