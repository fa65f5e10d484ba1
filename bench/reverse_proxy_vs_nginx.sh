#!/usr/bin/env bash
# Throughput and p99 latency of a configured reverse-proxy route: wrk GETs /reports/api/list?x=1 through
# build/sorvane (entry "/reports:<target>") and through nginx (proxy_pass to the same target, a keep-alive
# upstream, the same forwarding headers), beside the target alone, one after the other in one run. The target
# is the benchmarks' fast canned stand-in, which answers every request with the same small body. The servers
# measured share the same cores; wrk and the target run on others. Each row also gives the CPU the server used
# and the requests per CPU-second, which holds up better on a shared machine.
# Usage: bench/reverse_proxy_vs_nginx.sh [build-dir] [seconds-per-run]
# Environment: SERVER_CPUS and SERVER_CORES (the cores of the servers measured and their count), CLIENT_CPUS,
# TARGET_CPUS; KEEP_WORK=1 keeps the work folder (logs, configuration) for a look afterwards.
set -euo pipefail

BUILD_DIR=${1:-build}
SECONDS_PER_RUN=${2:-5}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
TARGET=$(realpath "$BUILD_DIR/bench/fast_thrift_backend")
SERVER_CPUS=${SERVER_CPUS:-0-1}
SERVER_CORES=${SERVER_CORES:-2}
CLIENT_CPUS=${CLIENT_CPUS:-2-3}
TARGET_CPUS=${TARGET_CPUS:-4-5}
THREADS=2
CONNECTIONS=32
REQUEST_PATH="/reports/api/list?x=1"

# shellcheck source=bench/bench_support.sh
source "$(dirname "$0")/bench_support.sh"
begin_work sorvane-reverse-proxy-bench

target_port=$(free_port)
start "$TARGET_CPUS" "$work" "$TARGET" serve "$target_port" 2
target_pid=$last_pid
target_host="127.0.0.1:$target_port"

mkdir -p "$work/sorvane"
sorvane_port=$(free_port)
start "$SERVER_CPUS" "$work/sorvane" "$SORVANE" --port "$sorvane_port" --data "$work/sorvane" \
  --reverse-proxy "/reports:http://$target_host"
sorvane_pid=$last_pid

nginx_port=$(free_port)
start_nginx "$SERVER_CPUS" "$SERVER_CORES" <<CONF
  access_log $work/nginx/access.log;
  upstream target { server $target_host; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    location /reports/ {
      proxy_pass http://target/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$http_host;
      proxy_set_header X-Forwarded-Host \$http_host;
      proxy_set_header X-Origin-Host $target_host;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
CONF

for port in "$target_port" "$sorvane_port" "$nginx_port"; do wait_port "$port"; done
for port in "$sorvane_port" "$nginx_port"; do
  status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port$REQUEST_PATH")
  [ "$status" = 200 ] || { echo "127.0.0.1:$port$REQUEST_PATH answers $status, not 200" >&2; exit 1; }
done

echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; servers on cores $SERVER_CPUS"
printf '%-16s %11s %9s %8s %6s %11s\n' "setup" "requests/s" "p99" "non-2xx" "cores" "per CPU-s"
row() { printf '%-16s %11s %9s %8s %6s %11s\n' "$@"; }
read -r t_rps t_p99 t_bad t_cores t_cpu < <(measure "http://$target_host/api/list?x=1" "$target_pid")
row "target alone" "$t_rps" "$t_p99" "$t_bad" "$t_cores" "$t_cpu"
# shellcheck disable=SC2046
read -r n_rps n_p99 n_bad n_cores n_cpu < <(measure "http://127.0.0.1:$nginx_port$REQUEST_PATH" $(nginx_pids))
row "nginx" "$n_rps" "$n_p99" "$n_bad" "$n_cores" "$n_cpu"
read -r s_rps s_p99 s_bad s_cores s_cpu < <(measure "http://127.0.0.1:$sorvane_port$REQUEST_PATH" "$sorvane_pid")
row "sorvane" "$s_rps" "$s_p99" "$s_bad" "$s_cores" "$s_cpu"

awk -v n="$n_rps" -v nc="$n_cpu" -v s="$s_rps" -v sc="$s_cpu" 'BEGIN {
  printf "%-30s %12s %12s\n", "ratio", "requests/s", "per CPU-s"
  printf "%-30s %12.2f %12.2f\n", "sorvane / nginx", s / n, sc / nc
}'
