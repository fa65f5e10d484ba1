# Shell functions shared by the benchmarks that run servers side by side; sourced, not run. For `measure` the
# caller sets THREADS, CONNECTIONS, SECONDS_PER_RUN and CLIENT_CPUS.

# begin_work <name>: a fresh work folder in `work`, and at exit every process that `start` began is stopped and
# the folder removed (kept with KEEP_WORK=1).
begin_work() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  pids=()
  trap end_work EXIT
}
end_work() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  remove_rsa_probes
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {
  for _ in $(seq 1200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  exit 1
}

start() {  # start <cpus> <dir> <command...>: runs in the background in <dir>, remembered for the cleanup
  local cpus=$1 dir=$2
  shift 2
  (cd "$dir" && exec taskset -c "$cpus" "$@" > "$work/$(basename "$1").$RANDOM.out" 2>&1) &
  last_pid=$!
  pids+=("$last_pid")
}

# CPU clock ticks used so far by the given processes (all their threads).
ticks() {
  local sum=0 pid
  for pid in "$@"; do sum=$((sum + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$sum"
}

# Prints "requests/s p99 non-2xx cores requests-per-cpu-second" of one wrk run: measure <url> <server pids...>
# WRK_SCRIPT, when set, names the Lua script of the run.
measure() {
  local url=$1
  shift
  local before out after
  local script=()
  [ -z "${WRK_SCRIPT:-}" ] || script=(-s "$WRK_SCRIPT")
  before=$(ticks "$@")
  out=$(taskset -c "$CLIENT_CPUS" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency "${script[@]}" \
    "$url")
  after=$(ticks "$@")
  local rps p99 bad
  rps=$(awk '/Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  bad=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  awk -v r="$rps" -v p="$p99" -v b="${bad:-0}" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" \
    -v d="$SECONDS_PER_RUN" 'BEGIN { cores = t / hz / d; printf "%s %s %s %.2f %.0f\n", r, p, b, cores, r / cores }'
}

# bench_token <token tool> [bits] [key file] [session id]: a key pair of <bits> (2048) in <key file>
# ($work/jwt.pem), made when the file does not exist yet, and, printed, an auth token under it whose one session
# (<session id>, default "real-session-id", of user bench) stays valid for two hours.
bench_token() {
  local key=${3:-$work/jwt.pem}
  [ -e "$key" ] || openssl genrsa -out "$key" "${2:-2048}" 2>/dev/null
  local now
  now=$(date +%s)
  rfc3339() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }
  printf '{"sessions": {"bench": {"Username": "bench", "sessionId": "%s", "IdleTimeout": "%s",
  "MaxTimeout": "%s", "DBName": "bench"}}, "username": "bench", "expiry": %s}' "${4:-real-session-id}" \
    "$(rfc3339 $((now + 3600)))" "$(rfc3339 $((now + 7200)))" $((now + 7200)) | "$1" issue "$key"
}

# start_sorvane <cpus> <name> <server> <backend url> [options...]: the server with its data in $work/<name>,
# both backend addresses at <backend url> and the key of bench_token ($KEY_FILE when set); sets last_pid and
# sorvane_port.
start_sorvane() {
  local cpus=$1 name=$2 server=$3 backend=$4
  shift 4
  mkdir -p "$work/$name"
  sorvane_port=$(free_port)
  start "$cpus" "$work/$name" "$server" --port "$sorvane_port" --data "$work/$name" --backend-url "$backend" \
    --binary-backend-url "$backend" --jwt-key-file "${KEY_FILE:-$work/jwt.pem}" "$@"
}

# start_nginx <cpus> <workers>: nginx with <workers> worker processes on <cpus>, its files in $work/nginx and the
# body of its `http` block read from standard input (the block names the ports, which the caller picks with
# free_port); sets nginx_pid.
start_nginx() {
  local cpus=$1 workers=$2
  mkdir -p "$work/nginx"
  {
    printf 'worker_processes %s;\ndaemon off;\npid %s;\nerror_log %s;\n' "$workers" "$work/nginx/nginx.pid" \
      "$work/nginx/error.log"
    printf 'events { worker_connections 4096; }\nhttp {\n'
    cat
    printf '}\n'
  } > "$work/nginx/nginx.conf"
  start "$cpus" "$work" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log"
  nginx_pid=$last_pid
}

# nginx_pids: the master and its workers, for `measure` and `ticks`.
nginx_pids() {
  echo "$nginx_pid" "$(pgrep -P "$nginx_pid" | tr '\n' ' ')"
}

# median <numbers...>: the middle one, or the mean of the two middle ones.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# repeat_option "$@": takes `--repeat N` (default 1) into REPEAT and leaves the other arguments, in order, in ARGS.
repeat_option() {
  REPEAT=1
  ARGS=()
  while [ $# -gt 0 ]; do
    case $1 in
      --repeat)
        [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "--repeat takes a whole number of runs, 1 or more" >&2; exit 2; }
        REPEAT=$2
        shift 2 ;;
      -*) echo "unknown option $1 (the one option is --repeat N)" >&2; exit 2 ;;
      *) ARGS+=("$1"); shift ;;
    esac
  done
}

# RSA private-key operations counted as they happen: uprobes on the private-key entry points of the libcrypto
# that <binary> loads (a PSS signature ends in RSA_private_encrypt, an OAEP decryption in RSA_private_decrypt).
# add_rsa_probes <binary> sets `rsa_probes` to the two events for `perf stat -e`, or leaves it empty when perf or
# uprobes are not to be had here; end_work removes them.
rsa_probes=""
rsa_probe_group=""
add_rsa_probes() {
  local events=/sys/kernel/tracing/uprobe_events lib fn address offset
  command -v perf >/dev/null && [ -w "$events" ] || return 0
  lib=$(ldd "$1" | awk '$1 ~ /^libcrypto\.so/ {print $3}' | head -n 1)
  [ -n "$lib" ] || return 0
  rsa_probe_group=sorvane_bench_$$
  for fn in RSA_private_encrypt RSA_private_decrypt; do
    address=$(nm -D --defined-only "$lib" |
      awk -v f="$fn" '!found && ($3 == f || index($3, f "@") == 1) {print $1; found = 1}')
    # A uprobe takes a file offset: the symbol's address less its executable segment's, plus the segment's offset.
    offset=""
    while read -r segment_offset segment_address segment_size; do
      if ((16#${address:-0} >= segment_address && 16#${address:-0} < segment_address + segment_size)); then
        offset=$(printf '0x%x' $((16#$address - segment_address + segment_offset)))
      fi
    done < <(readelf -lW "$lib" | awk '$1 == "LOAD" && / E / {print $2, $3, $6}')
    if [ -z "$address" ] || [ -z "$offset" ] || ! echo "p:$rsa_probe_group/$fn $lib:$offset" >>"$events"; then
      remove_rsa_probes
      return 0
    fi
  done
  rsa_probes="$rsa_probe_group:RSA_private_encrypt,$rsa_probe_group:RSA_private_decrypt"
}
remove_rsa_probes() {
  [ -n "$rsa_probe_group" ] || return 0
  local fn
  for fn in RSA_private_encrypt RSA_private_decrypt; do
    echo "-:$rsa_probe_group/$fn" >>/sys/kernel/tracing/uprobe_events 2>/dev/null || true
  done
  rsa_probe_group="" rsa_probes=""
}
