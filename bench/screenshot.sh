#!/usr/bin/env bash
# Screenshot and text recognition benchmarks, on a 1920x1080 screen showing a window with a page
# of prose in several font sizes (10 to 28 pixels):
# (1) the app's still capture of the whole screen into a PNG, next to
#     `ffmpeg -f x11grab -frames:v 1` writing a PNG of the same screen (goal: no slower);
# (2) the app's text recognition of that screenshot, next to the `tesseract` command-line tool
#     on the same file, with the character accuracy of both against the text the window shows
#     (goal: accuracy at least the tool's, time at most 1.2 x the tool's).
# Runs alternate between the two sides; each figure is the best of the runs.
# Usage: bench/screenshot.sh [runs, default 5]   (after a build; BUILD_DIR defaults to build)
# Without a DISPLAY it runs itself inside scripts/test-env.sh, whose primary monitor is
# 1920x1080 at +0+0; with one, it uses that display's primary screen.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
if [ -z "${DISPLAY:-}" ]; then exec scripts/test-env.sh "$self" "$@"; fi
runs="${1:-5}"
bin="${BUILD_DIR:-build}/bin/screenshot_bench"
work=$(mktemp -d)
page_pid=""
cleanup() { [ -n "$page_pid" ] && kill "$page_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
# The program's log goes here rather than into the user's.
export XDG_STATE_HOME="$work/state"

now() { date +%s.%N; }
since() { printf '%.3f' "$(echo "$(now) - $1" | bc)"; }
ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc)"; }
least() { printf '%s\n' "$@" | sort -g | head -n 1; }
field() { printf '%s' "$1" | sed -n "s/.*\\b$2=\\([0-9.]*\\).*/\\1/p"; }

"$bin" --page "$work/expected.txt" >"$work/page.out" 2>"$work/page.err" &
page_pid=$!
for _ in $(seq 1 100); do grep -q showing "$work/page.out" && break; sleep 0.1; done
grep -q showing "$work/page.out" || { echo "the page did not show:" >&2; cat "$work/page.err" >&2; exit 1; }
sleep 0.5

# (1) Capture. Ours is timed inside the program (what a hotkey costs the running app) and as a
# whole command (its start included, as ffmpeg's is).
ours_inside=(); ours_command=(); ffmpeg_times=()
for _ in $(seq 1 "$runs"); do
  start=$(now)
  out=$("$bin" --capture "$work/ours.png" 1)
  ours_command+=("$(since "$start")")
  ours_inside+=("$(field "$out" seconds)")
  start=$(now)
  ffmpeg -nostdin -v error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY+0,0" -frames:v 1 "$work/ffmpeg.png"
  ffmpeg_times+=("$(since "$start")")
done
ours_in=$(least "${ours_inside[@]}"); ours_cmd=$(least "${ours_command[@]}"); ff=$(least "${ffmpeg_times[@]}")
echo "capture 1920x1080 to PNG (best of $runs):"
echo "  tovrika: ${ours_in}s in the program, ${ours_cmd}s as a command, $(stat -c %s "$work/ours.png") bytes"
echo "  ffmpeg:  ${ff}s, $(stat -c %s "$work/ffmpeg.png") bytes"
echo "  time ratio (tovrika / ffmpeg): $(ratio "$ours_in" "$ff") in the program, $(ratio "$ours_cmd" "$ff") as a command  (goal <= 1)"

# (2) Text recognition of the same screenshot, alternating with the tool. Ours keeps its engine
# between reads, as the app does: each run is a fresh program that reads twice, so its first
# read also loads the model and the second does not.
accuracy() { "$bin" --accuracy "$work/expected.txt" "$1"; }
firsts=(); seconds=(); cli=(); cli_one=()
for _ in $(seq 1 "$runs"); do
  "$bin" --read "$work/ours.png" 2 >"$work/read.out"
  firsts+=("$(field "$(head -n 1 "$work/read.out")" first)")
  seconds+=("$(field "$(head -n 1 "$work/read.out")" best)")
  start=$(now); tesseract "$work/ours.png" "$work/cli" >/dev/null 2>&1; cli+=("$(since "$start")")
  start=$(now); OMP_THREAD_LIMIT=1 tesseract "$work/ours.png" "$work/cli1" >/dev/null 2>&1; cli_one+=("$(since "$start")")
done
tail -n +2 "$work/read.out" >"$work/ours.txt"
ours_best=$(least "${seconds[@]}"); ours_first=$(least "${firsts[@]}")
cli_best=$(least "${cli[@]}"); cli_one_best=$(least "${cli_one[@]}")
echo "text recognition of that screenshot (best of $runs):"
echo "  tovrika:   ${ours_best}s (first read, model loading included: ${ours_first}s), accuracy $(accuracy "$work/ours.txt")"
echo "  tesseract: ${cli_best}s, accuracy $(accuracy "$work/cli.txt")"
echo "  tesseract with OMP_THREAD_LIMIT=1: ${cli_one_best}s, accuracy $(accuracy "$work/cli1.txt")"
echo "  time ratio (tovrika / tesseract): $(ratio "$ours_best" "$cli_best"), first read $(ratio "$ours_first" "$cli_best");" \
  "against the one-thread tool: $(ratio "$ours_best" "$cli_one_best"), first read $(ratio "$ours_first" "$cli_one_best")  (goal <= 1.2)"
