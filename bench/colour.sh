#!/usr/bin/env bash
# What colour management costs a whole `dirblur render` of a 1080p photo
# frame (bench/make_frames.py photo, Angle -60, both strengths 200): the same
# render without and with --working-space ACEScg, taking turns so that both
# see the same machine.
#   png   8-bit sRGB PNG in and out: read in float, sRGB -> ACEScg, rendered in
#         32-bit float, ACEScg -> sRGB, written as 8-bit PNG (without a working
#         space: rendered in 8 bits)
#   png32 the 8-bit sRGB PNG into a float OpenEXR, both ways rendered in
#         float (plain with --depth 32): the conversions alone, the sRGB curve
#         both ways
#   exr   float OpenEXR in and out, its values taken as Linear Rec.709:
#         Rec.709 -> ACEScg and back (both ways rendered in float)
# Prints every run's wall time, processor time (user + system) and peak
# resident memory (/usr/bin/time), the medians, and the managed run's median
# wall time over the unmanaged one's.
#
#   bench/colour.sh [--runs N] [BUILD_DIR]     (default: 5 runs, build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5
if [ "${1:-}" = --runs ]; then runs=$2; shift 2; fi
build=${1:-build}
dirblur=$(realpath "$build/tool/dirblur")
[ -x "$dirblur" ] || { echo "no dirblur in $build/tool: build it first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "colour.sh: needs /usr/bin/time (Debian package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
unset OCIO  # dirblur's own configuration

python3 bench/make_frames.py photo 1920 1080 "$work/photo.png"
oiiotool "$work/photo.png" -d float -o "$work/photo.exr"
smear=(--quiet --angle -60 --front-strength 200 --back-strength 200)

# case way: one render; appends its /usr/bin/time line.
render() {
  local case=$1 way=$2 flags=() in=$work/photo.$1 out=$work/out.$2.$1
  [ "$way" = managed ] && flags=(--working-space ACEScg)
  [ "$way" = managed ] && [ "$case" = exr ] && flags+=(--input-space lin_rec709)
  if [ "$case" = png32 ]; then
    in=$work/photo.png out=$work/out.$way.exr
    [ "$way" = plain ] && flags=(--depth 32)
  fi
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$dirblur" render "$in" -o "$out" "${smear[@]}" "${flags[@]}"
  cat "$work/time" >> "$work/times.$case.$way"
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for case in png png32 exr; do
  for ((r = 1; r <= runs; ++r)); do
    render "$case" plain
    render "$case" managed
  done
  for way in plain managed; do
    t=$work/times.$case.$way
    printf '%-4s %-8s median %5.2f s   runs: %s\n' "$case" "$way" "$(cut -d' ' -f1 "$t" | median)" \
      "$(awk '{printf "%s s (cpu %.2f s) %d MB; ", $1, $3 + $4, $2 / 1024}' "$t")"
  done
  plain=$(cut -d' ' -f1 "$work/times.$case.plain" | median)
  managed=$(cut -d' ' -f1 "$work/times.$case.managed" | median)
  awk -v p="$plain" -v m="$managed" -v c="$case" 'BEGIN {printf "%-4s managed / plain: %.3f\n", c, m / p}'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
