#!/usr/bin/env bash
# Starts the reference service (its data kept under the user's state folder, reused on the
# next run) and then Tovrika pointed at it. Without a display (a bare server, an SSH session)
# both run inside the private test desktop so that the program still starts.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${TOVRIKA_TEST_ENV:-}" ]; then
  echo "run: no display found; starting inside a private virtual desktop" >&2
  exec scripts/test-env.sh "$0" "$@"
fi

port="${TOVRIKA_SERVER_PORT:-8321}"
origin="http://127.0.0.1:$port"
data="${XDG_STATE_HOME:-$HOME/.local/state}/Tovrika/server"
tenant="5f0c3b9e-8a41-4d2b-9c7e-1a6f2e4d8b30"
mkdir -p "$data"

server_pid=""
stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; true; }
trap stop_server EXIT

# A reference service that already answers on the port (from an earlier `make run`, or
# started by hand) is used as it is: a second one would refuse the taken port anyway.
answers() { curl --silent --fail --max-time "$1" "$origin/healthz" 2>/dev/null | grep -q '"status":"ok"'; }

if answers 2; then
  echo "run: a reference service already answers on $origin; using it" >&2
else
  log_start=0
  [ -f "$data/server.log" ] && log_start=$(wc -c <"$data/server.log")
  build/bin/tovrika-server --port "$port" --data "$data" >>"$data/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    answers 1 && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
      server_pid=""
      echo "run: tovrika-server did not start:" >&2
      tail -c +"$((log_start + 1))" "$data/server.log" | tail -n 5 >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "run: reference service on $origin (data in $data)" >&2
fi

# The browser hands the sign-in back through a tovrika: link.
scripts/register-link-handler.sh build/bin/tovrika

export TOVRIKA_API_BASE="$origin/api"
export TOVRIKA_AUTHORITY="$origin/$tenant"
build/bin/tovrika "$@"
