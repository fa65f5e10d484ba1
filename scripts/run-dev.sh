#!/usr/bin/env bash
# Starts the server from the repository folder: data in ./data, the demo front end of examples/frontend unless
# the arguments name another (--frontend DIR / -f DIR), any other arguments passed on to the server.
# Unless SORVANE_NO_STANDIN=1, the stand-in database service runs beside it on the default ports (binary 6276,
# JSON 6278) with the demo user "admin" (password $SORVANE_STANDIN_PASSWORD, else "demo-password"), and the
# generated servers list carries the same password; the stand-in stops when the server ends.
set -euo pipefail
cd "$(dirname "$0")/.."
server="$1"
shift
args=("$@")
case " ${args[*]-} " in
  *" --frontend"* | *" -f "* | *" -f="*) ;;
  *) args=(--frontend examples/frontend "${args[@]}") ;;
esac
if [ "${SORVANE_NO_STANDIN:-0}" != "1" ]; then
  export SORVANE_STANDIN_PASSWORD="${SORVANE_STANDIN_PASSWORD:-demo-password}"
  /usr/bin/python3 tests/standin/standin.py --binary-port 6276 --json-port 6278 --exit-with-pid $$ &
  # Through the environment, so that the password does not show in the process list.
  exec env "VELMAR_WEB_SERVERS-LIST-DEFAULT-PASSWORD=$SORVANE_STANDIN_PASSWORD" "$server" "${args[@]}"
fi
exec "$server" "${args[@]}"
