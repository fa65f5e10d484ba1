#!/usr/bin/env bash
# Upload: one 1 GiB file sent by curl as a multipart form to POST /upload of build/sorvane (logged in through the
# stand-in database service), beside dd writing as many bytes to the same disk and nginx taking the same multipart
# POST into a file of its own (client_body_in_file_only, no size limit; it parses no form, so it is the pace of
# "take the bytes and write them"). Prints MB/s of each, the upload's ratio to nginx (aim: 0.8 or more) and the
# server's resident memory before and at its peak (aim: growth under 64 MiB). The machine may be shared: compare
# the ratios of one run, and the load printed beside them.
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

# nginx reads the whole body into a file (request buffering), then asks a location of its own for the answer
# without passing the body on.
chmod 755 "$work"  # nginx's worker runs as another user
mkdir -p "$work/nginx/body" "$work/nginx/proxy"  # start_nginx writes its configuration beside them
nginx_port=$(free_port)
answer_port=$(free_port)
start_nginx "0-$(($(nproc) - 1))" 1 <<CONF
  access_log off;
  client_max_body_size 0;
  client_body_in_file_only on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://127.0.0.1:$answer_port/;
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
    }
  }
  server {
    listen 127.0.0.1:$answer_port;
    location / { return 200 "upload.bin"; }
  }
CONF
wait_port "$nginx_port"
nginx_seconds=$(curl -sS -o "$work/nginx-answer.txt" -w '%{time_total}' \
  -F "file=@$work/source.bin;filename=upload.bin" "http://127.0.0.1:$nginx_port/upload")
[ "$(cat "$work/nginx-answer.txt")" = "upload.bin" ] ||
  { echo "nginx upload failed: $(cat "$work/nginx-answer.txt")" >&2; exit 1; }
stored_by_nginx=$(find "$work/nginx/body" -type f -printf '%s\n' | head -1)
[ "${stored_by_nginx:-0}" -gt $((SIZE_MIB << 20)) ] || { echo "nginx stored no whole body" >&2; exit 1; }
nginx_rate=$(mb_per_s $((SIZE_MIB << 20)) "$nginx_seconds")
rm -rf "$work/nginx/body"/*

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
upload_rate=$(mb_per_s $((SIZE_MIB << 20)) "$seconds")
printf '%-28s %10s\n' "nginx, body into a file" "$nginx_rate"
printf '%-28s %10s\n' "sorvane POST /upload" "$upload_rate"
awk -v u="$upload_rate" -v n="$nginx_rate" 'BEGIN { printf "POST /upload against nginx: %.2f\n", u / n }'
echo "load during the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf 'sorvane resident memory: %d MiB before, %d MiB at peak (growth %d MiB)\n' \
  $((rss_before / 1024)) $((rss_peak / 1024)) $(((rss_peak - rss_before) / 1024))
