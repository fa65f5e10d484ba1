#!/usr/bin/env bash
# Resource bounds of build/sorvane (HTTPS, HTTP/2 offered) under hostile clients, all in one run: 10,000 idle
# connections, 2,000 clients that trickle their request head, 200 slow uploads, a stream of oversized heads and
# bodies, 1 GiB bodies on several connections, idle tunnels through a reverse-proxy route, HTTP/2 streams reset at
# once on that route, HTTP/2 streams of a large file that are never read (h2load -w 0), and together more
# connections than the server's cap; while h2load measures normal requests (GET /health) beside them. Prints the
# server's resident memory (quiet and peak), its descriptors (peak against the cap), the normal requests' p99
# (quiet and under load) and their errors, and whether each aim holds: no crash, RSS growth under the body budget
# plus 100 MiB, descriptors within the cap, p99 under twice the quiet value, no errors.
# Usage: bench/resource_bounds.sh [build-dir] [seconds-under-load]
# Environment: IDLE, SLOW_HEADS, SLOW_BODIES, OVERSIZED (clients sending oversized heads, and as many sending
# oversized bodies), LARGE_BODIES, TUNNELS, RESETTERS, UNREAD (h2load's connections
# for the unread streams, 100 streams each) (the counts above; 0 leaves that attack out); NOFILE (the
# server's open-file limit, 16384: its cap is three quarters of it); BODY_BUDGET (the server's body budget, MiB);
# SERVER_CPUS and CLIENT_CPUS (half the cores each); NORMAL_CPUS (the normal requests' cores, CLIENT_CPUS unless
# set apart from the hostile clients). With KEEP_WORK=1 the work folder keeps h2load's outputs (normal.out) and
# its logs of every normal request (normal-*.log: start, status, microseconds).
set -euo pipefail

BUILD_DIR=${1:-build}
LOAD_SECONDS=${2:-40}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
IDLE=${IDLE:-10000}
SLOW_HEADS=${SLOW_HEADS:-2000}
SLOW_BODIES=${SLOW_BODIES:-200}
OVERSIZED=${OVERSIZED:-4}
LARGE_BODIES=${LARGE_BODIES:-4}
TUNNELS=${TUNNELS:-1000}
RESETTERS=${RESETTERS:-4}
UNREAD=${UNREAD:-40}
NOFILE=${NOFILE:-16384}
BODY_BUDGET=${BODY_BUDGET:-1536}
NORMAL_THREADS=2
NORMAL_CONNECTIONS=32
NORMAL_SECONDS=10
# The server on one half of the cores, the clients on the other, so that the p99 tells what the
# server does under the hostile load rather than how the clients' own work crowds it.
half=$(($(nproc) / 2))
SERVER_CPUS=${SERVER_CPUS:-0-$((half - 1))}
CLIENT_CPUS=${CLIENT_CPUS:-$half-$(($(nproc) - 1))}
NORMAL_CPUS=${NORMAL_CPUS:-$CLIENT_CPUS}

source "$(dirname "$0")/bench_support.sh"
begin_work sorvane-bounds
ulimit -n "$(ulimit -Hn)"  # the hostile clients alone hold over 14,000 descriptors

mkdir -p "$work/frontend"
echo '<html><body class="app">bench</body></html>' > "$work/frontend/index.html"
head -c $((64 << 20)) /dev/zero > "$work/frontend/big.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# The proxied service: takes every protocol switch (and then keeps the tunnel open), answers anything else 200.
cat > "$work/backend.py" <<'PY'
import asyncio, sys

async def serve(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            if b"upgrade: websocket" in head.lower():
                writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
                await writer.drain()
                await reader.read()  # the tunnel stays until the other side ends it
                return
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            await writer.drain()
    except (asyncio.IncompleteReadError, OSError):
        pass

async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", int(sys.argv[1]), backlog=4096)
    await server.serve_forever()

asyncio.run(main())
PY
backend_port=$(free_port)
start "$CLIENT_CPUS" "$work" /usr/bin/python3 "$work/backend.py" "$backend_port"
wait_port "$backend_port"

port=$(free_port)
start "$SERVER_CPUS" "$work" prlimit --nofile="$NOFILE" "$SORVANE" --port "$port" --enable-https \
  --cert "$work/cert.pem" --key "$work/key.pem" --tls-curves X25519,CurveP256 \
  --reverse-proxy "/rp:http://127.0.0.1:$backend_port" --client-body-budget $((BODY_BUDGET << 20))
server=$last_pid
wait_port "$port"
cap=$((NOFILE - (NOFILE / 4 > 128 ? NOFILE / 4 : 128)))

rss_kib() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$server/status"; }
descriptors() { ls "/proc/$server/fd" 2>/dev/null | wc -l; }

# "p99-in-ms errors" of one h2load run against GET /health over HTTP/1.1 keep-alive connections, the p99 taken
# from its log of every request. (wrk's latency figures do not hold up under this load: with the server's cores
# contended, its histogram held more waiting time than its connections had, twice as much at times.)
normal_requests() {
  local log="$work/normal-$RANDOM.log" out
  out=$(taskset -c "$NORMAL_CPUS" h2load --h1 -t"$NORMAL_THREADS" -c"$NORMAL_CONNECTIONS" -D "$NORMAL_SECONDS" \
    --log-file="$log" "https://127.0.0.1:$port/health" 2>&1) || true
  echo "$out" >> "$work/normal.out"
  local errors
  errors=$(awk '$1 == "requests:" { failed = $10 + $12 + $14 } $1 == "status" { refused = $7 + $9 }
    END { print failed + refused }' <<<"$out")
  cut -f3 "$log" | sort -n | awk -v errors="$errors" '
    { took[NR] = $1 }
    END { at = int(NR * 0.99); if (at < 1) at = 1; printf "%.3f %d\n", took[at] / 1000, errors }'
}

# The hostile clients, for LOAD_SECONDS; prints what the server answered them.
cat > "$work/hostile.py" <<'PY'
import asyncio, ssl, struct, sys
import h2.config, h2.connection, h2.errors
port, idle, slow_heads, slow_bodies, oversized_each, large_bodies, tunnels, resetters, seconds = (int(a) for a in sys.argv[1:])
answers = {"431": 0, "413": 0, "large bodies refused": 0, "dropped slow heads": 0, "dropped slow bodies": 0,
           "tunnels opened": 0, "streams reset": 0, "connect failures": 0}

def tls(protocol):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols([protocol])
    return context

HTTP1, HTTP2 = tls("http/1.1"), tls("h2")

async def connect(context=HTTP1):
    while True:
        try:
            return await asyncio.open_connection("127.0.0.1", port, ssl=context)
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
    writer.write(b"POST /health HTTP/1.1\r\nHost: bench\r\nContent-Length: 1000000\r\n\r\n")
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

# A Thrift call of 1 GiB without a length: the server holds it whole before it passes it on. (A call with a
# length streams through, and one whose head does not parse is refused once it has read a megabyte.)
CALL_HEAD = (struct.pack(">iI", -0x7FFEFFFF, 11) + b"sql_execute" + struct.pack(">i", 1) +
             b"\x0b\x00\x01" + struct.pack(">I", 7) + b"session")

async def large_body():
    piece = b"100000\r\n" + b"l" * (1 << 20) + b"\r\n"
    while True:
        reader, writer = await connect()
        writer.write(b"POST / HTTP/1.1\r\nHost: bench\r\nContent-Type: application/vnd.apache.thrift.binary\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n" % (len(CALL_HEAD), CALL_HEAD))
        try:
            for _ in range(1 << 10):
                writer.write(piece)
                await writer.drain()
            writer.write(b"0\r\n\r\n")
            await reader.readline()
        except OSError:
            answers["large bodies refused"] += 1
        writer.close()

async def idle_tunnel():
    reader, writer = await connect()
    writer.write(b"GET /rp/socket HTTP/1.1\r\nHost: bench\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    if b" 101 " in await reader.readline():
        answers["tunnels opened"] += 1
    await reader.read()

async def reset_streams():
    headers = [(":method", "GET"), (":path", "/rp/reset"), (":scheme", "https"), (":authority", "bench")]
    while True:
        reader, writer = await connect(HTTP2)
        connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
        connection.initiate_connection()
        try:
            while not reader.at_eof():
                for _ in range(100):
                    stream = connection.get_next_available_stream_id()
                    connection.send_headers(stream, headers)
                    connection.reset_stream(stream, h2.errors.ErrorCodes.CANCEL)
                    answers["streams reset"] += 1
                writer.write(connection.data_to_send())
                await writer.drain()
                await asyncio.sleep(0.01)
        except Exception:
            pass  # the server ended the connection (GOAWAY past its reset rate)
        writer.close()
        await asyncio.sleep(0.1)

async def main():
    tasks = [asyncio.ensure_future(hold_idle()) for _ in range(idle)]
    tasks += [asyncio.ensure_future(trickle_head()) for _ in range(slow_heads)]
    tasks += [asyncio.ensure_future(trickle_body()) for _ in range(slow_bodies)]
    huge_head = b"GET /health HTTP/1.1\r\nHost: bench\r\nX-Big: " + b"h" * (2 << 20) + b"\r\n\r\n"
    huge_body = b"POST /health HTTP/1.1\r\nHost: bench\r\nContent-Length: 2000000000\r\n\r\n"
    tasks += [asyncio.ensure_future(oversized(huge_head, b"431")) for _ in range(oversized_each)]
    tasks += [asyncio.ensure_future(oversized(huge_body, b"413")) for _ in range(oversized_each)]
    tasks += [asyncio.ensure_future(large_body()) for _ in range(large_bodies)]
    tasks += [asyncio.ensure_future(idle_tunnel()) for _ in range(tunnels)]
    tasks += [asyncio.ensure_future(reset_streams()) for _ in range(resetters)]
    await asyncio.sleep(seconds)
    print(", ".join(f"{k}={v}" for k, v in answers.items()), flush=True)
    for t in tasks:
        t.cancel()

asyncio.run(main())
PY

# Unread HTTP/2 streams: each asks for the large file and never opens its window (-w 0).
unread_streams() {
  [ "$UNREAD" -gt 0 ] || return 0
  taskset -c "$CLIENT_CPUS" h2load -c "$UNREAD" -m 100 -D "$LOAD_SECONDS" -w 0 \
    "https://127.0.0.1:$port/big.bin" > "$work/h2load.out" 2>&1 || true
}

read -r quiet_p99 quiet_errors < <(normal_requests)
quiet_rss=$(rss_kib VmRSS)
quiet_descriptors=$(descriptors)  # listeners, log files, event loops: within the cap too
# One process for each attack, the idle connections spread over four: one Python thread cannot make all their
# TLS handshakes in time on a small machine, and the attacks would then start late and one after the other.
hostile_part() {  # idle slow-heads slow-bodies oversized large-bodies tunnels resetters
  taskset -c "$CLIENT_CPUS" /usr/bin/python3 "$work/hostile.py" "$port" "$@" "$LOAD_SECONDS" >> "$work/hostile.out" \
    2>> "$work/hostile.err" &
  hostile+=($!)
}
hostile=()
for _ in 1 2 3 4; do hostile_part $((IDLE / 4)) 0 0 0 0 0 0; done
hostile_part $((IDLE % 4)) "$SLOW_HEADS" 0 0 0 0 0
hostile_part 0 0 "$SLOW_BODIES" 0 0 0 0
hostile_part 0 0 0 "$OVERSIZED" 0 0 0
hostile_part 0 0 0 0 "$LARGE_BODIES" 0 0
hostile_part 0 0 0 0 0 "$TUNNELS" 0
hostile_part 0 0 0 0 0 0 "$RESETTERS"
unread_streams &
h2_clients=$!
peak_descriptors=0
peak_kinds=""
sample_descriptors() {
  local count
  count=$(descriptors)
  [ "$count" -gt "$peak_descriptors" ] || return 0
  peak_descriptors=$count
  peak_kinds=$({ find "/proc/$server/fd" -mindepth 1 -printf '%l\n' 2>/dev/null || true; } | sed 's/:.*//; s|^/.*|file|' | sort | uniq -c |
    awk '{printf "%s%s %s", sep, $1, $2; sep = ", "}')
}
for _ in $(seq $(((LOAD_SECONDS - NORMAL_SECONDS - 2) * 2))); do  # until the hostile clients are all in place
  sleep 0.5
  sample_descriptors
done
read -r load_p99 load_errors < <(normal_requests)
sample_descriptors
wait "${hostile[@]}" "$h2_clients"
alive=$(kill -0 "$server" 2>/dev/null && echo 1 || echo 0)
peak_rss=$(rss_kib VmHWM)

growth_mib=$(((peak_rss - quiet_rss) / 1024))
echo "server alive after the run: $alive (aim 1)"
echo "hostile clients: $(awk -F', ' '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); if (!(kv[1] in n)) order[++k] = kv[1]; n[kv[1]] += kv[2] } }
  END { for (i = 1; i <= k; i++) printf "%s%s=%d", (i > 1 ? ", " : ""), order[i], n[order[i]]; print "" }' "$work/hostile.out")"
[ "$UNREAD" -eq 0 ] || echo "unread HTTP/2 streams: $(grep -E '^requests:' "$work/h2load.out" || echo 'no summary')"
echo "descriptors: quiet $quiet_descriptors, peak $peak_descriptors ($peak_kinds), cap $cap (aim: peak <= cap)"
echo "RSS: quiet $((quiet_rss / 1024)) MiB, peak $((peak_rss / 1024)) MiB, growth $growth_mib MiB (aim < $((BODY_BUDGET + 100)))"
echo "normal requests p99: quiet $quiet_p99 ms, under load $load_p99 ms (aim < $(awk -v q="$quiet_p99" 'BEGIN {print 2 * q}') ms)"
echo "normal requests errors: quiet $quiet_errors, under load $load_errors (aim 0)"
awk -v a="$alive" -v g="$growth_mib" -v b="$BODY_BUDGET" -v d="$peak_descriptors" -v c="$cap" \
  -v q="$quiet_p99" -v l="$load_p99" -v e="$load_errors" \
  'BEGIN { ok = a == 1 && g < b + 100 && d <= c && l < 2 * q && e == 0; print ok ? "aims met" : "aims NOT met"; exit !ok }'
