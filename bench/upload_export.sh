#!/usr/bin/env bash
# Upload: one 1 GiB file sent by curl as a multipart form to POST /upload of build/sorvane (logged in through the
# stand-in database service), beside dd writing as many bytes to the same disk. Prints MB/s of both and the
# server's resident memory before and at its peak (aim: growth under 64 MiB).
# Usage: bench/upload_export.sh [build-dir] [size-in-MiB]
set -euo pipefail

BUILD_DIR=${1:-build}
SIZE_MIB=${2:-1024}
SORVANE=$(realpath "$BUILD_DIR/sorvane")
SOURCE_DIR=$(realpath "$(dirname "$0")/..")
source "$SOURCE_DIR/bench/bench_support.sh"

# Everything on one disk: the work folder holds the source file, the spool (TMPDIR) and the data directory.
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/sorvane-upload-XXXXXX")
pids=()
trap end_work EXIT
mkdir -p "$work/spool" "$work/data"

head -c $((SIZE_MIB << 20)) /dev/urandom > "$work/source.bin"
sync

mb_per_s() {  # mb_per_s <bytes> <seconds>
  awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / 1e6 / s }'
}
rss_kib() { awk -v field="$2:" '$1 == field {print $2}' "/proc/$1/status"; }

# dd: the same bytes to the same disk, flushed at the end as the upload's files are not.
start=$(date +%s.%N)
dd if="$work/source.bin" of="$work/dd.out" bs=1M status=none
end=$(date +%s.%N)
dd_rate=$(mb_per_s $((SIZE_MIB << 20)) "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')")
rm -f "$work/dd.out"

binary_port=$(free_port)
json_port=$(free_port)
/usr/bin/python3 "$SOURCE_DIR/tests/standin/standin.py" --binary-port "$binary_port" --json-port "$json_port" \
  > "$work/standin.out" 2>&1 &
pids+=($!)
wait_port "$json_port"

port=$(free_port)
(cd "$work" && TMPDIR="$work/spool" exec "$SORVANE" --port "$port" --data "$work/data" \
  --backend-url "http://127.0.0.1:$json_port" --binary-backend-url "http://127.0.0.1:$binary_port" \
  > "$work/sorvane.out" 2>&1) &
server=$!
pids+=("$server")
wait_port "$port"

cookie=$(curl -sS -o /dev/null -c - -H 'Content-Type: application/json' \
  -d '{"username":"admin","password":"demo-password","dbName":"velmar"}' \
  "http://127.0.0.1:$port/session/create" | awk '$6 == "zum" {print $7}')
[ -n "$cookie" ] || { echo "login failed" >&2; exit 1; }

rss_before=$(rss_kib "$server" VmRSS)
seconds=$(curl -sS -o "$work/answer.txt" -w '%{time_total}' -H "Cookie: zum=$cookie" \
  -H "Referer: http://127.0.0.1:$port/velmar/sql-editor" -F "file=@$work/source.bin;filename=upload.bin" \
  "http://127.0.0.1:$port/upload")
rss_peak=$(rss_kib "$server" VmHWM)
[ "$(cat "$work/answer.txt")" = "upload.bin" ] || { echo "upload failed: $(cat "$work/answer.txt")" >&2; exit 1; }
stored=$(find "$work/data/import" -name upload.bin)
cmp -s "$stored" "$work/source.bin" || { echo "stored file differs" >&2; exit 1; }

printf '%-28s %10s\n' "writer ($SIZE_MIB MiB)" "MB/s"
printf '%-28s %10s\n' "dd, same disk" "$dd_rate"
printf '%-28s %10s\n' "sorvane POST /upload" "$(mb_per_s $((SIZE_MIB << 20)) "$seconds")"
printf 'sorvane resident memory: %d MiB before, %d MiB at peak (growth %d MiB)\n' \
  $((rss_before / 1024)) $((rss_peak / 1024)) $(((rss_peak - rss_before) / 1024))
