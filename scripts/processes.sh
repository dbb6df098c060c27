# Process helpers for the test desktops (scripts/test-env.sh, scripts/wayland-env.sh): sourced.

# A zombie still answers kill -0, so look at the process state instead.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Polls "$@" every 0.1 s, at most TRIES times; gives up early once PID is dead.
wait_for() {
  local pid=$1 tries=$2 i
  shift 2
  for ((i = 0; i < tries; i++)); do
    "$@" 2>/dev/null && return 0
    alive "$pid" || return 1
    sleep 0.1
  done
  return 1
}

# TERM, up to 5 s of grace, then KILL, then reap: all of them are our children.
stop_pid() {
  local pid=$1 i
  if alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  # Only a zombie needs reaping. Bash can lose track of a child reaped while a
  # trap interrupted "wait", and would then block here until every other
  # child had exited.
  if [ -e "/proc/$pid" ]; then wait "$pid" 2>/dev/null || true; fi
}
