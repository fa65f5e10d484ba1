#!/usr/bin/env bash
# Starts the server from the repository folder: data in ./data, the demo front end of examples/frontend unless
# the arguments name another (--frontend DIR / -f DIR), any other arguments passed on to the server.
# Unless SORVANE_NO_STANDIN=1, the stand-in database service runs beside it (binary port
# $SORVANE_STANDIN_BINARY_PORT, else 6276; JSON port $SORVANE_STANDIN_JSON_PORT, else 6278) with the demo user
# "admin" (password $SORVANE_STANDIN_PASSWORD, else "demo-password"). The stand-in writes a servers list that
# carries that password, and the server serves it (unless the arguments name --servers-json), so the demo's
# login form comes filled in; the stand-in stops when the server ends. Once the server listens, the address to
# open is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
server="$1"
shift
args=("$@")
case " ${args[*]-} " in
  *" --frontend"* | *" -f "* | *" -f="*) ;;
  *) args=(--frontend examples/frontend "${args[@]}") ;;
esac

# The port that the arguments or the environment give the server.
listen_port() {
  local port="${VELMAR_WEB_PORT:-6273}" previous=""
  for arg in "$@"; do
    case "$previous" in --port | -p) port="$arg" ;; esac
    case "$arg" in --port=* | -p=*) port="${arg#*=}" ;; esac
    previous="$arg"
  done
  echo "$port"
}

# Prints the address to open once something listens on the port, unless the process $2 ends first.
announce_when_listening() {
  until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
    kill -0 "$2" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "open http://localhost:$1/"
}

environment=()
if [ "${SORVANE_NO_STANDIN:-0}" != "1" ]; then
  binary_port="${SORVANE_STANDIN_BINARY_PORT:-6276}"
  json_port="${SORVANE_STANDIN_JSON_PORT:-6278}"
  servers_list="$(mktemp --suffix=-servers.json)"
  /usr/bin/python3 tests/standin/standin.py --binary-port "$binary_port" --json-port "$json_port" \
    --servers-list "$servers_list" --exit-with-pid $$ &
  standin=$!
  # The list is written once the stand-in is ready: the server must not start without it.
  until [ -s "$servers_list" ]; do
    kill -0 "$standin" 2>/dev/null || { echo "the stand-in database service did not start" >&2; exit 1; }
    sleep 0.1
  done
  case " ${args[*]} " in
    *" --servers-json"*) ;;
    *) args=(--servers-json "$servers_list" "${args[@]}") ;;
  esac
  # Through the environment, so that the command line still decides.
  environment=("VELMAR_WEB_BACKEND-URL=http://127.0.0.1:$json_port"
               "VELMAR_WEB_BINARY-BACKEND-URL=http://127.0.0.1:$binary_port")
fi
announce_when_listening "$(listen_port "${args[@]}")" $$ &
exec env "${environment[@]}" "$server" "${args[@]}"
