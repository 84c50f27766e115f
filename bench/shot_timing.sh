#!/usr/bin/env bash
# Side by side: a 48-frame 1280 x 720 shot with an animated angle and smear
# length, rendered by one dirblur process against one process per frame
# (each given that frame's values as a still). Prints both times and checks
# that both ways give the same bytes.
#
#   bench/shot_timing.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
dirblur=$(realpath "$build/tool/dirblur")
[ -x "$dirblur" ] || { echo "no dirblur in $build/tool: build it first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

frames=48
for ((f = 1; f <= frames; ++f)); do cp examples/example.png "$work/$(printf 'plate.%04d.png' "$f")"; done
# Keys chosen so that every frame's value is a whole number: the angle turns
# by 2 degrees and the front smear grows by 2 pixels a frame.
look=(--front-fade 20 --back-strength 30 --noise-variation 30 --thickness 8)
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

start=$(date +%s%N)
"$dirblur" render "$work/plate.####.png" -o "$work/batch/" --quiet \
  --angle "1:0,$frames:$((2 * (frames - 1)))" --front-strength "1:40,$frames:$((40 + 2 * (frames - 1)))" "${look[@]}"
batch=$((($(date +%s%N) - start) / 1000000))

mkdir -p "$work/single"
start=$(date +%s%N)
for ((f = 1; f <= frames; ++f)); do
  name=$(printf 'plate.%04d.png' "$f")
  "$dirblur" render "$work/$name" -o "$work/single/$name" \
    --angle $((2 * (f - 1))) --front-strength $((40 + 2 * (f - 1))) "${look[@]}"
done
single=$((($(date +%s%N) - start) / 1000000))

for ((f = 1; f <= frames; ++f)); do
  name=$(printf 'plate.%04d.png' "$f")
  cmp -s "$work/batch/$name" "$work/single/$name" || { echo "frame $f differs between the two ways" >&2; exit 1; }
done
seconds() { printf '%d.%02d' $(($1 / 1000)) $(($1 % 1000 / 10)); }
echo "$frames frames of 1280 x 720: one process $(seconds "$batch") s," \
  "one process per frame $(seconds "$single") s (the same bytes)"
