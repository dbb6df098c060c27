#!/usr/bin/env bash
# Library benchmark: a library of 5,000 items on the local reference service, seeded through
# its API. Times the program's window from `show` to the first rows drawn (both library
# requests, decoding, the list filled in and painted), next to the same two requests made with
# curl at once in the same run; the goal is at most 1.5 times curl. Then the search: each
# keystroke's filter-and-layout time with 5,000 rows, against one frame at 60 Hz (16.7 ms), and
# the whole keystroke as the program handles it. Each side runs a few times, taking turns, and
# its best counts.
# Usage: bench/library.sh [items, default 5000]   (after a build; BUILD_DIR defaults to build)
# It always runs inside scripts/test-env.sh: the window needs a display.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
if [ "${TOVRIKA_TEST_ENV:-}" != 1 ]; then exec scripts/test-env.sh "$self" "$@"; fi
items="${1:-5000}"
bin="${BUILD_DIR:-build}/bin/library_bench"
server="${BUILD_DIR:-build}/bin/tovrika-server"
work=$(mktemp -d)
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export XDG_STATE_HOME="$work/state" TOVRIKA_NULL_BACKENDS=tray

now() { date +%s.%N; }
ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc)"; }
field() { printf '%s' "$1" | sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p"; }
best() { printf '%s\n' "$@" | sort -g | head -n 1; }
runs=3

"$server" --port 0 --data "$work/data" --auto-approve ana.ferreira@brisvale.example >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 100); do grep -q "listening on" "$work/server.out" 2>/dev/null && break; sleep 0.1; done
origin=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/server.out")
[ -n "$origin" ] || { echo "the service did not start:" >&2; cat "$work/server.err" >&2; exit 1; }
export TOVRIKA_API_BASE="$origin/api" TOVRIKA_AUTHORITY="$origin/5f0c3b9e-8a41-4d2b-9c7e-1a6f2e4d8b30"

seed_start=$(now)
token=$(python3 bench/seed-library.py "$origin" "$items" --folders 5)
seeded=$(printf '%.1f' "$(echo "$(now) - $seed_start" | bc)")

# The two requests the window makes, made at once by curl, asking for a compressed reply and
# unpacking it as the program does; milliseconds until the later one is done.
time_curl() {
  curl --no-progress-meter --fail --compressed --parallel --parallel-immediate -H "Authorization: Bearer $1" \
    -o /dev/null "$origin/api/recordings/links" -o /dev/null "$origin/api/folders" \
    -w '%{time_total}\n' | sort -g | tail -n 1 | awk '{ printf "%.1f", $1 * 1000 }'
}

curls=() shows=() requests=() filters=() keystrokes=()
for i in $(seq "$runs"); do
  if ! result=$(printf '%s\n' "$token" | timeout 300 "$bin" 2>"$work/bench.err"); then
    echo "library_bench failed:" >&2
    cat "$work/bench.err" >&2
    tail -n 20 "$XDG_STATE_HOME/Tovrika/Tovrika.log" >&2 2>/dev/null || true
    exit 1
  fi
  token=$(field "$result" refresh)
  curls+=("$(time_curl "$(field "$result" access)")")
  shows+=("$(field "$result" show_to_drawn_ms)")
  requests+=("$(field "$result" requests_ms)")
  filters+=("$(field "$result" keystroke_filter_layout_ms_max)")
  keystrokes+=("$(field "$result" keystroke_whole_ms_max)")
  rows=$(field "$result" rows)
  median_filter=$(field "$result" keystroke_filter_layout_ms_median)
  median_keystroke=$(field "$result" keystroke_whole_ms_median)
  typed_rows=$(field "$result" rows_after_typing)
done

curl_ms=$(best "${curls[@]}") show_ms=$(best "${shows[@]}")
echo "library: $rows items listed (seeded in ${seeded}s); search \"demo call 4\" leaves $typed_rows"
echo "curl:    both requests at once: ms=$curl_ms  (best of $runs: ${curls[*]})"
echo "tovrika: show to first rows drawn: ms=$show_ms  (best of $runs: ${shows[*]}); of which the requests and decoding: ${requests[*]}"
echo "time ratio (tovrika / curl): $(ratio "$show_ms" "$curl_ms")  (goal <= 1.5)"
echo "search:  filter and layout per keystroke, worst: $(best "${filters[@]}") ms (runs: ${filters[*]}; median $median_filter) (goal < 16.7)"
echo "         whole keystroke to repaint, worst: $(best "${keystrokes[@]}") ms (runs: ${keystrokes[*]}; median $median_keystroke)"
