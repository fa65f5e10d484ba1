#!/usr/bin/env bash
# Starts the server with its defaults from the repository folder (data in ./data, front end in ./frontend).
# Unless SORVANE_NO_STANDIN=1, the stand-in database service runs beside it on the default ports (binary 6276,
# JSON 6278) with the demo user "admin" (password $SORVANE_STANDIN_PASSWORD, else "HyperInteractive"), so that
# a newcomer can log in; it stops when the server ends.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SORVANE_NO_STANDIN:-0}" != "1" ]; then
  /usr/bin/python3 tests/standin/standin.py --binary-port 6276 --json-port 6278 --exit-with-pid $$ &
fi
exec "$1"
