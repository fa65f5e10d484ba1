#!/usr/bin/env bash
# HTTP/2 over TLS: requests/s and p99 latency of build/sorvane against nginx ("listen ... ssl http2") serving the
# same files with the same certificate, one after the other in one run, with the same h2load settings; HTTP/1.1
# over TLS (h2load --h1) beside it. A small static file and GET /health; access logs are on in both. The servers
# share one half of the usable cores, the client has the other half.
# Usage: bench/h2_vs_nginx.sh [build-dir] [seconds-per-run]
set -euo pipefail

BUILD_DIR=${1:-build}
SECONDS_PER_RUN=${2:-5}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
source "$(dirname "$0")/bench_support.sh"

cores=$(nproc)
half=$((cores / 2 > 0 ? cores / 2 : 1))
SERVER_CPUS="0-$((half - 1))"
CLIENT_CPUS="$half-$((cores - 1))"
[ "$cores" -gt 1 ] || CLIENT_CPUS=0
THREADS=$((cores - half > 0 ? cores - half : 1))
CLIENTS=32
STREAMS=10  # concurrent streams per HTTP/2 connection

begin_work sorvane-h2-bench
mkdir -p "$work/frontend"
echo '<html><body class="app">bench</body></html>' > "$work/frontend/index.html"
head -c 1024 /dev/zero | tr '\0' 'a' > "$work/frontend/small.css"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$work/key.pem" -out "$work/cert.pem" \
  2>/dev/null
chmod -R a+rX "$work"

sorvane_port=$(free_port)
start "$SERVER_CPUS" "$work" "$SORVANE" --port "$sorvane_port" --enable-https --cert "$work/cert.pem" \
  --key "$work/key.pem"

nginx_port=$(free_port)
start_nginx "$SERVER_CPUS" "$half" <<CONF
  include /etc/nginx/mime.types;
  access_log $work/nginx/access.log;
  sendfile on;
  keepalive_requests 100000000;  # as many requests per connection as sorvane takes
  server {
    listen 127.0.0.1:$nginx_port ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/frontend;
    location = /health { return 200; }
  }
CONF

wait_port "$sorvane_port"
wait_port "$nginx_port"

# Prints "requests/s p99 failed" of one h2load run: measure <url> <h2load options...>
measure() {
  local url=$1
  shift
  local log="$work/h2load.log" out
  rm -f "$log"
  out=$(taskset -c "$CLIENT_CPUS" h2load -t "$THREADS" -c "$CLIENTS" -D "$SECONDS_PER_RUN" --log-file "$log" "$@" "$url")
  local rps failed p99
  rps=$(awk '/^finished in/ {print $4}' <<<"$out")
  failed=$(awk '/^requests:/ {print $10}' <<<"$out")
  # The log has one line per request: start time, status, duration in microseconds.
  p99=$(cut -f3 "$log" | sort -n | awk '{d[NR] = $1} END {i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2fms", d[i] / 1000}')
  echo "$rps $p99 $failed"
}

printf '%-12s %-9s %-8s %14s %10s %8s\n' "path" "protocol" "server" "requests/s" "p99" "failed"
for path in /small.css /health; do
  for protocol in h2 http/1.1; do
    options=(-m "$STREAMS")
    [ "$protocol" = h2 ] || options=(--h1 -m 1)
    read -r s_rps s_p99 s_failed < <(measure "https://127.0.0.1:$sorvane_port$path" "${options[@]}")
    read -r n_rps n_p99 n_failed < <(measure "https://127.0.0.1:$nginx_port$path" "${options[@]}")
    printf '%-12s %-9s %-8s %14s %10s %8s\n' "$path" "$protocol" sorvane "$s_rps" "$s_p99" "$s_failed"
    printf '%-12s %-9s %-8s %14s %10s %8s\n' "$path" "$protocol" nginx "$n_rps" "$n_p99" "$n_failed"
    awk -v s="$s_rps" -v n="$n_rps" -v p="$path" -v q="$protocol" \
      'BEGIN { printf "%-12s %-9s ratio sorvane/nginx: %.2f\n", p, q, s / n }'
  done
done
