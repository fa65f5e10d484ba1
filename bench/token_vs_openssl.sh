#!/usr/bin/env bash
# Auth tokens per second on one core beside the RSA private-key operations per second that
# `openssl speed` reports on the same core in the same run. A token round trip (issue + validate)
# needs two private-key operations, so half of openssl's sign/s bounds the round trips per second.
# Usage: bench/token_vs_openssl.sh [build-dir] [core]
set -euo pipefail
BUILD_DIR=${1:-build}
CORE=${2:-0}
BENCH="$BUILD_DIR/bench/token_bench"
[ -x "$BENCH" ] || { echo "build $BENCH first (cmake --build $BUILD_DIR --target token_bench)" >&2; exit 1; }

speed=$(taskset -c "$CORE" openssl speed -seconds 3 rsa2048 rsa4096 2>/dev/null)
tokens=$(taskset -c "$CORE" "$BENCH" --benchmark_min_time=2 --benchmark_format=json 2>/dev/null)

/usr/bin/python3 - "$speed" "$tokens" <<'PY'
import json, re, sys
speed, tokens = sys.argv[1], json.loads(sys.argv[2])
sign = {int(m.group(1)): float(m.group(2))
        for m in re.finditer(r"^rsa\s+(\d+) bits\s+\S+\s+\S+\s+([\d.]+)\s+[\d.]+\s*$", speed, re.M)}
rate = {b["name"]: b["items_per_second"] for b in tokens["benchmarks"]}
print(f"{'key':>5} {'openssl sign/s':>15} {'issue/s':>9} {'validate/s':>11} {'round trips/s':>14} "
      f"{'bound':>7} {'ratio':>6}")
for bits in sorted(sign):
    bound = sign[bits] / 2
    trips = rate[f"BM_RoundTrip/{bits}"]
    print(f"{bits:>5} {sign[bits]:>15.1f} {rate[f'BM_Issue/{bits}']:>9.1f} {rate[f'BM_Validate/{bits}']:>11.1f} "
          f"{trips:>14.1f} {bound:>7.1f} {trips / bound:>6.2f}")
PY
