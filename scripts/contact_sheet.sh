#!/usr/bin/env bash
# Renders the pictures of the README into docs/: the example's input and
# result, and for each control a strip of renders of the example with that
# control at a few values (at quarter resolution, --downsample 4, as a
# compositing host renders a preview; lengths shrink with it). Every picture
# is composited over a dark checkerboard so that transparency shows.
#
#   scripts/contact_sheet.sh            # builds dirblur in build/ if needed
#   DIRBLUR=path/to/dirblur scripts/contact_sheet.sh
set -euo pipefail
cd "$(dirname "$0")/.."
DIRBLUR=${DIRBLUR:-build/tool/dirblur}
if [ ! -x "$DIRBLUR" ]; then
  ./scripts/setup.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$(nproc)" --target dirblur
fi
[ -f examples/example.png ] || python3 examples/make_example.py examples/example.png >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p docs
input=examples/example.png
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# A ramp from black at the left to white at the right, the Noise Layer of
# the Noise Type row: the smear grows from left to right.
oiiotool --pattern fill:left=0,0,0,1:right=1,1,1,1 1280x720 4 -d uint8 -o "$tmp/ramp.png"

# over_checker IN OUT [LABEL]: IN over the checkerboard, with a label.
over_checker() {
  local size
  size=$(oiiotool "$1" --echo "{TOP.width}x{TOP.height}" | tail -1)
  local label=()
  if [ $# -ge 3 ] && [ -f "$font" ]; then
    label=(--text:x=8:y=20:size=15:color=1,1,1,1:font="$font" "$3")
  fi
  oiiotool "$1" --pattern checker:width=16:height=16:color1=0.13,0.13,0.13,1:color2=0.2,0.2,0.2,1 "$size" 4 \
    --over "${label[@]}" --ch R,G,B -d uint8 -o "$2"
}

# row NAME "BASE FLAGS" FLAG VALUE...: one strip docs/NAME.png.
row() {
  local name=$1 base=$2 flag=$3
  shift 3
  local tiles=() i=0
  for value in "$@"; do
    # shellcheck disable=SC2086
    "$DIRBLUR" render "$input" -o "$tmp/$name-$i.png" --downsample 4 $base "$flag" "$value"
    over_checker "$tmp/$name-$i.png" "$tmp/$name-$i-tile.png" "$flag $value"
    tiles+=("$tmp/$name-$i-tile.png")
    i=$((i + 1))
  done
  oiiotool "${tiles[@]}" --mosaic:pad=4 "${#tiles[@]}x1" -d uint8 -o "docs/$name.png"
  echo "docs/$name.png"
}

# The example itself, at half size.
"$DIRBLUR" render "$input" -o "$tmp/result.png" --settings examples/settings
over_checker "$input" "$tmp/input.png"
over_checker "$tmp/result.png" "$tmp/result-full.png"
oiiotool "$tmp/input.png" --resize 640x360 -o docs/example_input.png
oiiotool "$tmp/result-full.png" --resize 640x360 -o docs/example_result.png
echo docs/example_input.png docs/example_result.png

smear="--front-strength 120 --back-strength 40"
row angle "$smear" --angle 0 30 90 135
row front_strength "" --front-strength 0 40 120 400
row back_strength "" --back-strength 0 40 120 400
row front_fade "--front-strength 120" --front-fade 0 20 50 100
row back_fade "--back-strength 120" --back-fade 0 20 50 100
row front_sharp_tail "--front-strength 120" --front-sharp-tail 0 30 60 100
row back_sharp_tail "--back-strength 120" --back-sharp-tail 0 30 60 100
row size_variation "$smear" --size-variation 0 20 50 100
row brightness_gain "$smear" --brightness-gain 0.5 1 1.5 2
row noise_variation "$smear --noise-type smooth" --noise-variation 0 30 60 100
row noise_type "$smear --noise-variation 80 --noise-layer $tmp/ramp.png" --noise-type smooth block layer
row seed "$smear --noise-variation 80" --seed 1 2 3 4
row offset "$smear --noise-variation 80" --offset 0 90 180 270
row thickness "$smear --noise-variation 80" --thickness 2 8 30 100
