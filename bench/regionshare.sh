#!/usr/bin/env bash
# Region Share benchmark: mirror a 1920x1080 region of a screen that changes every frame (a
# test pattern with a frame counter, redrawn 60 times a second) for SECONDS, then show the same
# region with `ffplay -f x11grab -video_size 1920x1080 -framerate 30`, in the same run and on
# the same private X server. For each: frames shown per second, latency from a change on
# screen to the change in the window (read back through the X server), CPU seconds of the
# program and of the X server. Goals: at least 29 fps, latency at most ffplay's, CPU at most
# 0.8x ffplay's.
# Usage: bench/regionshare.sh [seconds, default 20]   (after a build; BUILD_DIR defaults to build)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
seconds="${1:-20}"
build="${BUILD_DIR:-build}"
bench="$build/bin/region_share_bench"
program="$build/bin/tovrika-region-share"
for tool in "$bench" "$program"; do [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }; done
command -v ffplay >/dev/null || { echo "ffplay is missing (Debian package ffmpeg)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A screen of its own, wide enough for the region and a 1920x1080 window beside it, and tall
# enough that the frame around a 1920x1080 region is not snapped to a smaller size.
mkdir -p -m 1777 /tmp/.X11-unix 2>/dev/null || true
Xvfb -displayfd 3 -screen 0 4000x1200x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# No session bus: nothing is started behind our back.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset WAYLAND_DISPLAY QT_SCALE_FACTOR

# The frame around the region 16,16 1920x1080; the mirror window is then placed beside it.
mkdir -p "$XDG_CONFIG_HOME/Tovrika"
printf '{ "regionFrame": "{{10, 10}, {1932, 1092}}" }\n' >"$XDG_CONFIG_HOME/Tovrika/region-share.json"
# The pointer far away from the region (both programs draw it).
xdotool mousemove 3990 1190 2>/dev/null || true

run() { "$bench" --at 16,16 --seconds "$seconds" --warmup 3 --xserver "$xvfb_pid" "$@"; }
ours=$(run --title "Tovrika Region Share — pick this window when sharing" -- "$program")
ffplay_out=$(run --title ffplay-bench -- ffplay -loglevel error -an -f x11grab -video_size 1920x1080 -framerate 30 \
  -i "$DISPLAY+16,16" -left 2008 -top 60 -noborder -window_title ffplay-bench)

field() { printf ' %s' "$1" | sed -n "s/.* $2=\([^ ]*\).*/\1/p"; }
ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc)"; }
printf '%-22s %12s %12s\n' "" "Region Share" "ffplay"
for f in fps frames latency_median_ms latency_mean_ms latency_p95_ms cpu_seconds xserver_cpu_seconds; do
  printf '%-22s %12s %12s\n' "$f" "$(field "$ours" "$f")" "$(field "$ffplay_out" "$f")"
done
echo "fps shown: $(field "$ours" fps) (goal >= 29)"
echo "latency ratio (median, Region Share / ffplay): $(ratio "$(field "$ours" latency_median_ms)" "$(field "$ffplay_out" latency_median_ms)") (goal <= 1)"
echo "cpu ratio (Region Share / ffplay): $(ratio "$(field "$ours" cpu_seconds)" "$(field "$ffplay_out" cpu_seconds)") (goal <= 0.8)"
ours_total=$(echo "$(field "$ours" cpu_seconds) + $(field "$ours" xserver_cpu_seconds)" | bc)
ffplay_total=$(echo "$(field "$ffplay_out" cpu_seconds) + $(field "$ffplay_out" xserver_cpu_seconds)" | bc)
echo "cpu ratio with the X server's share: $(ratio "$ours_total" "$ffplay_total")"
