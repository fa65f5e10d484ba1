#!/usr/bin/env bash
# Throughput and p99 latency of build/sorvane against nginx serving the same front-end files, one after the other
# in one run: a small static file and GET /health. Access logs are on in both.
# Usage: bench/web_vs_nginx.sh [build-dir] [seconds-per-run]
set -euo pipefail

BUILD_DIR=${1:-build}
SECONDS_PER_RUN=${2:-5}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
THREADS=4
CONNECTIONS=64

work=$(mktemp -d /tmp/sorvane-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 600); do  # a busy machine may take a while to start either server
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  exit 1
}

mkdir -p "$work/frontend"
echo '<html><body class="app">bench</body></html>' > "$work/frontend/index.html"
head -c 1024 /dev/zero | tr '\0' 'a' > "$work/frontend/small.css"
chmod -R a+rX "$work"

sorvane_port=$(free_port)
(cd "$work" && exec "$SORVANE" --port "$sorvane_port" > "$work/sorvane.out" 2>&1) &
pids+=($!)

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log $work/nginx/access.log;
  sendfile on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/frontend;
    location = /health { return 200; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

wait_port "$sorvane_port"
wait_port "$nginx_port"

# Prints "requests/s p99" of one wrk run.
measure() {
  local out
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency "$1")
  local rps p99
  rps=$(awk '/Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $p99"
}

printf '%-14s %-8s %14s %10s\n' "path" "server" "requests/s" "p99"
for path in /small.css /health; do
  read -r s_rps s_p99 < <(measure "http://127.0.0.1:$sorvane_port$path")
  read -r n_rps n_p99 < <(measure "http://127.0.0.1:$nginx_port$path")
  printf '%-14s %-8s %14s %10s\n' "$path" sorvane "$s_rps" "$s_p99"
  printf '%-14s %-8s %14s %10s\n' "$path" nginx "$n_rps" "$n_p99"
  awk -v s="$s_rps" -v n="$n_rps" -v p="$path" 'BEGIN { printf "%-14s ratio sorvane/nginx: %.2f\n", p, s / n }'
done
