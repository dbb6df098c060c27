#!/usr/bin/env bash
# Wayland recording benchmark: a 1080p30 recording of a picture in full motion, made by the
# program's recorder through the ScreenCast portal and PipeWire under the headless compositor
# of scripts/wayland-env.sh (output HEADLESS-1, 1920x1080), next to the same recorder through
# x11grab on the test X server of scripts/test-env.sh (1920x1080), in the same run. Both record
# without sound. Prints for each the frames in the file and their rate, the distinct pictures
# among them (a picture repeated means the screen was not read in time), and the recorder's CPU
# seconds; then the Wayland frame rate (goal: at least 29) and the CPU ratio Wayland / X11
# (goal: at most 1.2). The compositor's and the portal's own work is not in the CPU figures.
#
# Usage: bench/wayland.sh [seconds, default 20] [--standin]   (after a build; BUILD_DIR
# defaults to build). The picture in motion is a page scrolling 60 times a second; with
# --standin the portal is scripts/screencast-standin.py serving moving colour bars at 30 fps
# instead of the compositor's pixels.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
bin=$(realpath "${BUILD_DIR:-build}/bin/record_bench")
fps=30

# One side, inside its desktop: WORK NAME SECONDS ANIMATE [RECORD_OPTION]
side() {
  local work=$1 name=$2 seconds=$3 animate=$4 option=${5:-} animation_pid=
  export XDG_STATE_HOME=$work/$name-state
  mkdir -p "$XDG_STATE_HOME"
  if [ "$animate" = yes ]; then
    "$bin" --animate >"$work/$name-animate.out" 2>"$work/$name-animate.err" &
    animation_pid=$!
    for _ in $(seq 1 100); do grep -q animating "$work/$name-animate.out" && break; sleep 0.1; done
    grep -q animating "$work/$name-animate.out" || {
      echo "the animation did not start:" >&2
      cat "$work/$name-animate.err" >&2
      exit 1
    }
  fi
  local status=0
  # shellcheck disable=SC2086 # the option is one word or none
  timeout $((seconds + 90)) "$bin" --record "$work/$name.mp4" "$seconds" $option >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if [ -n "$animation_pid" ]; then
    kill "$animation_pid" 2>/dev/null || true
    wait "$animation_pid" 2>/dev/null || true
  fi
  [ "$status" -eq 0 ] || { cat "$work/$name.err" >&2; exit "$status"; }
}

case "${1:-}" in
  --side)
    shift
    side "$@"
    exit 0
    ;;
esac

seconds=20
portal=wlr
for argument in "$@"; do
  case $argument in
    --standin) portal=standin ;;
    '' | *[!0-9]*) echo "usage: bench/wayland.sh [seconds] [--standin]" >&2 && exit 2 ;;
    *) seconds=$argument ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The Wayland desktop runs as an unprivileged user when started as root: it writes here too.
chmod 0777 "$work"

scripts/test-env.sh "$self" --side "$work" x11 "$seconds" yes
if [ "$portal" = standin ]; then
  TOVRIKA_WAYLAND_SHARE=HEADLESS-1 TOVRIKA_WAYLAND_SCREENCAST=standin TOVRIKA_WAYLAND_STANDIN_MOTION=1 \
    scripts/wayland-env.sh "$self" --side "$work" wayland "$seconds" no --portal
else
  TOVRIKA_WAYLAND_SHARE=HEADLESS-1 TOVRIKA_WAYLAND_SCREENCAST=wlr \
    scripts/wayland-env.sh "$self" --side "$work" wayland "$seconds" yes --portal
fi

field() { sed -n "s/.*$2=\([^ ]*\).*/\1/p" "$work/$1.out"; }
# "frames rate distinct distinct_rate": frames in the file, frames per second over the time
# they span, and the same for pictures that differ from the one before.
frames() {
  local span distinct
  read -r count span < <(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$1" |
    awk -v fps="$fps" 'NR == 1 { lo = $1; hi = $1 } { if ($1 < lo) lo = $1; if ($1 > hi) hi = $1; n++ }
      END { printf "%d %.4f\n", n, hi - lo + 1 / fps }')
  distinct=$(ffmpeg -v error -nostdin -i "$1" -an -f framemd5 - | grep -v '^#' | awk -F', *' '{ print $6 }' | uniq | wc -l)
  awk -v n="$count" -v d="$distinct" -v s="$span" 'BEGIN { printf "%d %.2f %d %.2f\n", n, n / s, d, d / s }'
}
read -r x11_frames x11_rate x11_distinct x11_distinct_rate < <(frames "$work/x11.mp4")
read -r wl_frames wl_rate wl_distinct wl_distinct_rate < <(frames "$work/wayland.mp4")
x11_cpu=$(field x11 cpu_seconds)
wl_cpu=$(field wayland cpu_seconds)

echo "seconds=$seconds fps=$fps picture: $([ "$portal" = standin ] && echo 'stand-in portal, moving colour bars' || echo 'wlroots portal, a page scrolling on the compositor')"
echo "x11:     grab=$(field x11 grab) frames=$x11_frames ($x11_rate fps) distinct=$x11_distinct ($x11_distinct_rate fps) recorder: written=$(field x11 written) dropped=$(field x11 dropped) cpu_seconds=$x11_cpu"
echo "wayland: grab=$(field wayland grab) frames=$wl_frames ($wl_rate fps) distinct=$wl_distinct ($wl_distinct_rate fps) recorder: written=$(field wayland written) dropped=$(field wayland dropped) cpu_seconds=$wl_cpu"
echo "wayland frame rate: $wl_rate fps, distinct pictures $wl_distinct_rate fps  (goal >= 29)"
echo "cpu ratio (wayland / x11): $(printf '%.3f' "$(echo "scale=4; $wl_cpu / $x11_cpu" | bc)")  (goal <= 1.2)"
