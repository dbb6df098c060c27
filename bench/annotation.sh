#!/usr/bin/env bash
# Annotation benchmark: the editor's blur of a 2880 x 1800 region timed next to a QImage copy
# of the same pixels (goal: under 3x), and confirming a 5120 x 2880 screenshot with 20 shapes
# (rendering and writing the PNG) timed next to QImage::save of the same picture as PNG (goal:
# under 1.3x). Each from the best of several alternating runs in one process.
# Usage: bench/annotation.sh   (after a build; BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${BUILD_DIR:-build}/bin/annotation_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program's log goes here rather than into the user's; no display is needed.
export XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=offscreen
"$bin" blur
"$bin" export "$work"
