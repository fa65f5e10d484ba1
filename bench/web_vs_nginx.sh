#!/usr/bin/env bash
# Throughput and p99 latency of build/sorvane against nginx serving the same front-end files, one after the other
# in one run: a small static file and GET /health. Access logs are on in both. With --repeat N the pair is
# measured N times, interleaved (sorvane, nginx, sorvane, nginx...), and the median ratio per path follows, so
# that the noise of a shared machine shows.
# Usage: bench/web_vs_nginx.sh [--repeat N] [build-dir] [seconds-per-run]
set -euo pipefail

# shellcheck source=bench/bench_support.sh
source "$(dirname "$0")/bench_support.sh"
repeat_option "$@"
BUILD_DIR=${ARGS[0]:-build}
SECONDS_PER_RUN=${ARGS[1]:-5}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
THREADS=4
CONNECTIONS=64
ALL_CPUS="0-$(($(nproc) - 1))"  # nothing pinned: servers and client share every core
CLIENT_CPUS=$ALL_CPUS
PATHS=(/small.css /health)

begin_work sorvane-bench
mkdir -p "$work/frontend"
echo '<html><body class="app">bench</body></html>' > "$work/frontend/index.html"
head -c 1024 /dev/zero | tr '\0' 'a' > "$work/frontend/small.css"
chmod -R a+rX "$work"

sorvane_port=$(free_port)
start "$ALL_CPUS" "$work" "$SORVANE" --port "$sorvane_port"
sorvane_pid=$last_pid

nginx_port=$(free_port)
start_nginx "$ALL_CPUS" "$(nproc)" <<CONF
  include /etc/nginx/mime.types;
  access_log $work/nginx/access.log;
  sendfile on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/frontend;
    location = /health { return 200; }
  }
CONF

wait_port "$sorvane_port"
wait_port "$nginx_port"

declare -A ratios  # path -> the ratio of each run
printf '%-14s %-8s %14s %10s\n' "path" "server" "requests/s" "p99"
for run in $(seq "$REPEAT"); do
  [ "$REPEAT" = 1 ] || echo "run $run of $REPEAT"
  for path in "${PATHS[@]}"; do
    read -r s_rps s_p99 _ < <(measure "http://127.0.0.1:$sorvane_port$path" "$sorvane_pid")
    # shellcheck disable=SC2046
    read -r n_rps n_p99 _ < <(measure "http://127.0.0.1:$nginx_port$path" $(nginx_pids))
    printf '%-14s %-8s %14s %10s\n' "$path" sorvane "$s_rps" "$s_p99"
    printf '%-14s %-8s %14s %10s\n' "$path" nginx "$n_rps" "$n_p99"
    ratio=$(awk -v s="$s_rps" -v n="$n_rps" 'BEGIN { printf "%.2f", s / n }')
    printf '%-14s ratio sorvane/nginx: %s\n' "$path" "$ratio"
    ratios[$path]+="$ratio "
  done
done
if [ "$REPEAT" != 1 ]; then
  for path in "${PATHS[@]}"; do
    # shellcheck disable=SC2086
    printf '%-14s median ratio sorvane/nginx over %s runs: %.2f\n' "$path" "$REPEAT" "$(median ${ratios[$path]})"
  done
fi
