#!/usr/bin/env bash
# Starts the server with its defaults from the repository folder (data in ./data, front end in ./frontend).
set -euo pipefail
cd "$(dirname "$0")/.."
exec "$1"
