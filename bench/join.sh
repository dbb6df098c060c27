#!/usr/bin/env bash
# Join and finishing benchmark: the two ways the app finishes a recording, each timed against
# `cp` of its own input bytes in the same run, for two recordings: about the given size of
# high-bit-rate 1080p (lossless x264, default 1G), and 30 minutes of 1080p at a screen's bit
# rate (4 Mbit/s). The segments are written by the recorder's own segment writer (fragments,
# room for the index, the sound's priming behind an edit), from clips of the ffmpeg tool.
# (1) A recording of several segments is joined: three segments; the first becomes the joined
# file, the others' sample data is appended to it by the kernel, and the new index goes into the
# first one's room; goal: at least 0.8x the throughput of `cp` of the three. The old
# packet-by-packet join is timed once beside it. (2) A recording of one segment is finished in place; goal:
# under 0.1x the time of `cp` of the file, whatever its length. Each time is the best of a few
# runs taking turns; the finished files are then checked by ffprobe (index before the data)
# and decoded by ffmpeg (no error). CHECK_DECODE=0 skips the decoding.
# Usage: bench/join.sh [size, default 1G]   (after a build; BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
size="${1:-1G}"
bin="${BUILD_DIR:-build}/bin/join_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program's log goes here rather than into the user's.
export XDG_STATE_HOME="$work/state"

now() { date +%s.%N; }
since() { printf '%.3f' "$(echo "$(now) - $1" | bc)"; }
ratio() { printf '%.3f' "$(echo "scale=4; $1 / $2" | bc)"; }
field() { printf '%s' "$1" | sed -n "s/.*\\b$2=\\([0-9.]*\\).*/\\1/p"; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
# The file's top-level boxes, in order, as ffprobe reads them.
top_boxes() { ffprobe -v trace "$1" 2>&1 | sed -n "s/.*type:'\([a-z0-9 ]*\)' parent:'root'.*/\1/p"; }
# faststart puts the whole index (moov) before the pictures (mdat); a fragmented file has
# further pieces of index (moof) between them.
index_first() {
  local boxes
  boxes=$(top_boxes "$1")
  if grep -qx moof <<<"$boxes"; then echo "no (fragmented)"
  elif [ "$(grep -m1 -x -E 'moov|mdat' <<<"$boxes")" = moov ]; then echo yes
  else echo no; fi
}
decodes() {
  if [ "${CHECK_DECODE:-1}" = 0 ]; then echo "not checked"; return; fi
  if ffmpeg -nostdin -v error -i "$1" -f null - 2>"$work/decode.err" && [ ! -s "$work/decode.err" ]; then echo "no error"
  else echo "ERRORS: $(head -c 300 "$work/decode.err")"; fi
}
# Reads the files into the page cache for both contenders and answers their size.
warm() { cat "$@" | wc -c; }
# Times `cp` of the files into a fresh folder, then removes the copies.
time_cp() {
  mkdir "$work/copy"
  sync
  local start
  start=$(now)
  cp "$@" "$work/copy/"
  since "$start"
  rm -rf "$work/copy"
}
# The shortest of the times given.
best() { printf '%s\n' "$@" | sort -g | head -n 1; }
# Each contender runs this many times, the two taking turns, and its best time counts: on a
# virtual machine, memory given back to the host makes a single write of a gigabyte take up to
# several times longer now and then, whichever contender it falls on.
runs=3
# A regular MP4 from the ffmpeg tool: H.264 1080p at 30 fps, a keyframe a second, no B-frames,
# with a 440 Hz tone as AAC.
clip() { # out seconds x264-options...
  local out=$1 seconds=$2
  shift 2
  timeout 1800 ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t "$seconds" -ac 2 -c:a aac -b:a 128k \
    -c:v libx264 -preset ultrafast -g 30 -bf 0 -pix_fmt yuv420p "$@" "$out"
}
# A clip written as the recorder writes a segment.
segment() { "$bin" segment "$1" "$2"; }
# A clip played over and over for `seconds`, written as one segment.
looped() { # out clip seconds
  timeout 1800 ffmpeg -nostdin -v error -y -stream_loop -1 -i "$2" -t "$3" -map 0 -c copy "$work/loop.mp4"
  segment "$work/loop.mp4" "$1"
  rm -f "$work/loop.mp4"
}

summary=()
# Joins three segments and finishes one segment in place; prints the figures.
measure() { # label single segment1 segment2 segment3
  local label=$1 single=$2
  shift 2
  local segments=("$@")
  local join_bytes join_cp=() join_ours=() result
  join_bytes=$(warm "${segments[@]}")
  for _ in $(seq "$runs"); do
    join_cp+=("$(time_cp "${segments[@]}")")
    rm -f "$work/joined.mp4"
    # The join turns the first segment into the joined file: each run gets a fresh copy of it.
    cp "${segments[0]}" "$work/first.mp4"
    sync
    result=$(timeout 900 "$bin" join "$work/joined.mp4" "$work/first.mp4" "${segments[@]:1}")
    join_ours+=("$(field "$result" seconds)")
  done
  rm -f "$work/remuxed.mp4"
  sync
  result=$(timeout 900 "$bin" remux "$work/remuxed.mp4" "${segments[@]}")
  local remux_seconds
  remux_seconds=$(field "$result" seconds)
  local joined_duration joined_first joined_decodes
  joined_duration=$(duration "$work/joined.mp4")
  joined_first=$(index_first "$work/joined.mp4")
  joined_decodes=$(decodes "$work/joined.mp4")
  rm -f "$work/joined.mp4" "$work/remuxed.mp4"

  local single_bytes finish_cp=() finish_ours=()
  single_bytes=$(warm "$single")
  for _ in $(seq "$runs"); do
    finish_cp+=("$(time_cp "$single")")
    rm -f "$work/finished.mp4"
    cp "$single" "$work/finished.mp4"
    sync
    result=$(timeout 900 "$bin" rewrite "$work/finished.mp4")
    finish_ours+=("$(field "$result" seconds)")
  done
  local finished_first finished_decodes finished_size
  finished_first=$(index_first "$work/finished.mp4")
  finished_decodes=$(decodes "$work/finished.mp4")
  finished_size=$(stat -c %s "$work/finished.mp4")

  local jc jo fc fo
  jc=$(best "${join_cp[@]}") jo=$(best "${join_ours[@]}")
  fc=$(best "${finish_cp[@]}") fo=$(best "${finish_ours[@]}")
  echo "== $label"
  echo "join of 3 segments: bytes=$join_bytes cp_seconds=$jc tovrika_seconds=$jo  (best of $runs; cp ${join_cp[*]}, tovrika ${join_ours[*]})"
  echo "   before, packet by packet through FFmpeg: ${remux_seconds} s (one run)"
  echo "   joined: $joined_duration s, index at the front: $joined_first; decoding: $joined_decodes"
  echo "finishing one segment: bytes=$single_bytes cp_seconds=$fc tovrika_seconds=$fo  (best of $runs; cp ${finish_cp[*]}, tovrika ${finish_ours[*]})"
  echo "   finished: $(duration "$work/finished.mp4") s, $finished_size bytes (same file, in place), index at the front: $finished_first; decoding: $finished_decodes"
  summary+=("$label: join throughput ratio (cp / tovrika): $(ratio "$jc" "$jo")  (goal >= 0.8); finishing time ratio (tovrika / cp): $(ratio "$fo" "$fc")  (goal < 0.1)")
  rm -f "$work/finished.mp4"
}

# (A) About $size: three lossless segments of a third each (the same segment three times: the
# join does not mind that the pictures repeat), and one segment of all of it.
bytes=$(numfmt --from=iec "$size")
clip "$work/a.mp4" 3600 -qp 0 -fs $((bytes / 3))
segment "$work/a.mp4" "$work/a-1.mp4"
rm -f "$work/a.mp4"
cp "$work/a-1.mp4" "$work/a-2.mp4"
cp "$work/a-1.mp4" "$work/a-3.mp4"
"$bin" remux "$work/a-joined.mp4" "$work"/a-{1,2,3}.mp4 >/dev/null
"$bin" segment "$work/a-joined.mp4" "$work/a-single.mp4"
rm -f "$work/a-joined.mp4"
measure "$(numfmt --to=iec "$bytes") of lossless 1080p ($(printf '%.0f' "$(duration "$work/a-single.mp4")") s)" "$work/a-single.mp4" "$work"/a-{1,2,3}.mp4
rm -f "$work"/a-*.mp4

# (B) 30 minutes at 4 Mbit/s: three segments of 10 minutes, and one of 30.
clip "$work/minute.mp4" 60 -b:v 4M -maxrate 4M -bufsize 4M
looped "$work/b-1.mp4" "$work/minute.mp4" 600
cp "$work/b-1.mp4" "$work/b-2.mp4"
cp "$work/b-1.mp4" "$work/b-3.mp4"
looped "$work/b-single.mp4" "$work/minute.mp4" 1800
measure "30 minutes of 1080p at 4 Mbit/s" "$work/b-single.mp4" "$work"/b-{1,2,3}.mp4

printf '%s\n' "${summary[@]}"
