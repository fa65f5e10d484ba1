#!/usr/bin/env bash
# Resource bounds of build/sorvane under hostile clients: 10,000 idle connections, 2,000 clients that trickle
# their request head, 200 slow uploads and a stream of oversized heads and bodies, while wrk measures normal
# requests (GET /health) beside them. Prints the server's resident memory (quiet and peak), the normal
# requests' p99 (quiet and under load) and their errors, and whether each aim holds: RSS growth under 100 MiB,
# p99 under twice the quiet value, no errors.
# Usage: bench/resource_bounds.sh [build-dir] [seconds-under-load]
# Environment: IDLE, SLOW_HEADS, SLOW_BODIES (the counts above); SERVER_CPUS and CLIENT_CPUS (half the cores each).
set -euo pipefail

BUILD_DIR=${1:-build}
LOAD_SECONDS=${2:-30}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
IDLE=${IDLE:-10000}
SLOW_HEADS=${SLOW_HEADS:-2000}
SLOW_BODIES=${SLOW_BODIES:-200}
WRK_THREADS=2
WRK_CONNECTIONS=32
WRK_SECONDS=10
# The server on one half of the cores, wrk and the hostile clients on the other, so that the p99 tells what the
# server does under the hostile load rather than how the clients' own work crowds it.
half=$(($(nproc) / 2))
SERVER_CPUS=${SERVER_CPUS:-0-$((half - 1))}
CLIENT_CPUS=${CLIENT_CPUS:-$half-$(($(nproc) - 1))}

source "$(dirname "$0")/bench_support.sh"
begin_work sorvane-bounds
ulimit -n "$(ulimit -Hn)"  # the hostile clients alone hold over 12,000 descriptors; the server inherits this

mkdir -p "$work/frontend"
echo '<html><body class="app">bench</body></html>' > "$work/frontend/index.html"
port=$(free_port)
start "$SERVER_CPUS" "$work" "$SORVANE" --port "$port"
server=$last_pid
wait_port "$port"

rss_kib() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$server/status"; }

# "p99-in-ms errors" of one wrk run against GET /health.
normal_requests() {
  local out
  out=$(taskset -c "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$WRK_CONNECTIONS" -d"${WRK_SECONDS}s" --latency "http://127.0.0.1:$port/health")
  awk '
    function ms(t) { if (t ~ /us$/) return t / 1000; if (t ~ /ms$/) return t + 0; if (t ~ /s$/) return t * 1000; return t }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx/ { errors += $NF }
    /Socket errors/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
    END { printf "%.3f %d\n", p99, errors }' <<<"$out"
}

# The hostile clients, for LOAD_SECONDS; prints what the server answered them.
cat > "$work/hostile.py" <<'PY'
import asyncio, sys
port, idle, slow_heads, slow_bodies, seconds = (int(a) for a in sys.argv[1:])
answers = {"431": 0, "413": 0, "dropped slow heads": 0, "dropped slow bodies": 0, "connect failures": 0}

async def connect():
    while True:
        try:
            return await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            answers["connect failures"] += 1
            await asyncio.sleep(0.5)

async def hold_idle():
    reader, writer = await connect()
    await reader.read()  # until the server closes it or the run ends

async def trickle_head():
    while True:
        reader, writer = await connect()
        writer.write(b"GET /health HTTP/1.1\r\nHost: bench\r\n")
        try:
            while True:
                await asyncio.sleep(2)
                writer.write(b"X-Slow: 1\r\n")
                await writer.drain()
                if reader.at_eof():
                    break
        except OSError:
            pass
        answers["dropped slow heads"] += 1

async def trickle_body():
    reader, writer = await connect()
    writer.write(b"POST /health HTTP/1.1\r\nHost: bench\r\nContent-Length: 100000000\r\n\r\n")
    try:
        while True:
            await asyncio.sleep(1)
            writer.write(b"b" * 1024)
            await writer.drain()
    except OSError:
        answers["dropped slow bodies"] += 1

async def oversized(request, status):
    while True:
        reader, writer = await connect()
        try:
            writer.write(request)
            await writer.drain()
        except OSError:
            pass
        line = await reader.readline()
        if status in line:
            answers[status.decode()] += 1
        writer.close()
        await asyncio.sleep(0.05)

async def main():
    tasks = [asyncio.ensure_future(hold_idle()) for _ in range(idle)]
    tasks += [asyncio.ensure_future(trickle_head()) for _ in range(slow_heads)]
    tasks += [asyncio.ensure_future(trickle_body()) for _ in range(slow_bodies)]
    huge_head = b"GET /health HTTP/1.1\r\nHost: bench\r\nX-Big: " + b"h" * (2 << 20) + b"\r\n\r\n"
    huge_body = b"POST /health HTTP/1.1\r\nHost: bench\r\nContent-Length: 2000000000\r\n\r\n"
    tasks += [asyncio.ensure_future(oversized(huge_head, b"431")) for _ in range(4)]
    tasks += [asyncio.ensure_future(oversized(huge_body, b"413")) for _ in range(4)]
    await asyncio.sleep(seconds)
    print(" ".join(f"{k}={v}" for k, v in answers.items()), flush=True)
    for t in tasks:
        t.cancel()

asyncio.run(main())
PY

read -r quiet_p99 quiet_errors < <(normal_requests)
quiet_rss=$(rss_kib VmRSS)
taskset -c "$CLIENT_CPUS" /usr/bin/python3 "$work/hostile.py" "$port" "$IDLE" "$SLOW_HEADS" "$SLOW_BODIES" "$LOAD_SECONDS" > "$work/hostile.out" &
hostile=$!
sleep $((LOAD_SECONDS - WRK_SECONDS - 2))  # the hostile clients are all in place
open_connections=$(ls "/proc/$server/fd" | wc -l)
read -r load_p99 load_errors < <(normal_requests)
wait "$hostile"
peak_rss=$(rss_kib VmHWM)

growth_mib=$(((peak_rss - quiet_rss) / 1024))
echo "server descriptors under load: $open_connections"
echo "hostile clients: $(cat "$work/hostile.out")"
echo "RSS: quiet $((quiet_rss / 1024)) MiB, peak $((peak_rss / 1024)) MiB, growth $growth_mib MiB (aim < 100)"
echo "normal requests p99: quiet $quiet_p99 ms, under load $load_p99 ms (aim < $(awk -v q="$quiet_p99" 'BEGIN {print 2 * q}') ms)"
echo "normal requests errors: quiet $quiet_errors, under load $load_errors (aim 0)"
awk -v g="$growth_mib" -v q="$quiet_p99" -v l="$load_p99" -v e="$load_errors" \
  'BEGIN { ok = g < 100 && l < 2 * q && e == 0; print ok ? "aims met" : "aims NOT met"; exit !ok }'
