#!/usr/bin/env bash
# Installs what is missing, builds, starts a local server and a client connected to it.
# Usage: scripts/play.sh [port]   (default 15466)
set -euo pipefail
cd "$(dirname "$0")/.."
port="${1:-15466}"
bash scripts/install-deps.sh
bash scripts/build.sh
cd dist
./server "$port" &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true' EXIT
sleep 0.5
./client localhost "$port"
