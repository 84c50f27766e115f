#!/usr/bin/env bash
# What a frame costs by its content: `dirblur render` of frames whose alpha
# breaks into many small shapes, of thin noise cells, of wide and tall frames
# and of long varied smears, an older build against a newer one, on one
# thread, each case's processor time and peak memory beside the photo-like
# frame's per pixel.
#
#   bench/content_sweep.sh [--runs N] [--work DIR] [--only REGEX] OLD_DIRBLUR NEW_DIRBLUR
#
# The inputs are drawn by bench/make_frames.py into the work folder (kept
# between runs): photo, checker, noise10, noise50, dither, lines, dots and
# text at 1920 x 1080, photo and checker at 3840 x 2160, photo at 16000 x 200
# (wide) and 200 x 16000 (tall). Every case renders with --threads 1,
# --angle -90 and 200 + 200 unless it says otherwise: at -90 degrees the
# image is not resampled, so a fragmented matte reaches the shape analysis as
# it is (turned by any other angle, a checkerboard blurs into one shape of
# half alpha). "tail" adds both Sharp
# Tails at 50; "thin noise" is Noise Variation 100 at Thickness 1; "batch of
# 4" renders four copies of the frame in one process (time per frame, the
# peak of the whole run). --only runs the cases whose name matches REGEX.
#
# Each case runs --runs times per build (default 3), the two builds taking
# turns. The table gives the median processor time (user + system) and the
# largest peak resident size of each build, and for the newer build both per
# pixel of the frame against the photo 1080p case of the same run ("x photo";
# the photo's own row is 1.00). The two builds' outputs must be the same
# bytes, else a line says so.
set -euo pipefail

runs=3
work=${TMPDIR:-/tmp}/vyt-sweep
only=
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "content_sweep.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# != 2)); then
  echo "usage: bench/content_sweep.sh [--runs N] [--work DIR] [--only REGEX] OLD_DIRBLUR NEW_DIRBLUR" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
[ -x /usr/bin/time ] || { echo "content_sweep.sh: needs /usr/bin/time (Debian package time)" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/in" "$work/out"
draw() {  # kind width height name
  [ -f "$work/in/$4.png" ] || python3 "$here/make_frames.py" "$1" "$2" "$3" "$work/in/$4.png"
}
for kind in photo checker noise10 noise50 dither lines dots text; do draw "$kind" 1920 1080 "$kind"; done
draw photo 3840 2160 photo4k
draw checker 3840 2160 checker4k
draw photo 16000 200 wide
draw photo 200 16000 tall
rm -rf "$work/in/checker-batch"
mkdir -p "$work/in/checker-batch"
for i in 1 2 3 4; do cp "$work/in/checker.png" "$work/in/checker-batch/f$i.png"; done

base=(--threads 1 --angle -90 --front-strength 200 --back-strength 200)
tail=(--front-sharp-tail 50 --back-sharp-tail 50)
thin=(--noise-variation 100 --thickness 1)
# name | input | frames | pixels per frame | extra flags
cases=(
  "photo 1080p|photo|1|2073600|"
  "photo 1080p, tail|photo|1|2073600|${tail[*]}"
  "photo 1080p at -60 degrees|photo|1|2073600|--angle -60"
  "checker 1080p|checker|1|2073600|"
  "checker 1080p, tail|checker|1|2073600|${tail[*]}"
  "checker 1080p, size variation 50|checker|1|2073600|--size-variation 50"
  "checker 1080p at -60 degrees, tail|checker|1|2073600|${tail[*]} --angle -60"
  "noise 50 % 1080p|noise50|1|2073600|"
  "noise 50 % 1080p, tail|noise50|1|2073600|${tail[*]}"
  "noise 10 % 1080p, tail|noise10|1|2073600|${tail[*]}"
  "dither 1080p, tail|dither|1|2073600|${tail[*]}"
  "thin lines 1080p, tail|lines|1|2073600|${tail[*]}"
  "10k dots 1080p, tail|dots|1|2073600|${tail[*]}"
  "text 1080p, tail|text|1|2073600|${tail[*]}"
  "checker 1080p, batch of 4, tail|checker-batch|4|2073600|${tail[*]}"
  "photo 4K|photo4k|1|8294400|"
  "checker 4K|checker4k|1|8294400|"
  "checker 4K, tail|checker4k|1|8294400|${tail[*]}"
  "wide 16000 x 200|wide|1|3200000|"
  "wide, thin smooth noise|wide|1|3200000|${thin[*]} --noise-type smooth"
  "wide, thin block noise|wide|1|3200000|${thin[*]} --noise-type block"
  "wide, tail|wide|1|3200000|${tail[*]}"
  "wide at -60 degrees, thin smooth noise|wide|1|3200000|${thin[*]} --noise-type smooth --angle -60"
  "wide at 0 degrees, thin smooth noise|wide|1|3200000|${thin[*]} --noise-type smooth --angle 0"
  "tall 200 x 16000|tall|1|3200000|"
  "tall, thin smooth noise|tall|1|3200000|${thin[*]} --noise-type smooth"
  "tall, tail|tall|1|3200000|${tail[*]}"
  "photo 1080p, 4000 + 4000|photo|1|2073600|--front-strength 4000 --back-strength 4000"
  "photo 1080p, 4000 + 4000, smooth noise 100|photo|1|2073600|--front-strength 4000 --back-strength 4000 --noise-variation 100 --noise-type smooth"
  "photo 1080p, 4000 + 4000, block noise 100|photo|1|2073600|--front-strength 4000 --back-strength 4000 --noise-variation 100 --noise-type block"
)

# one BUILD CASE_INDEX: renders once, prints "cpu_seconds peak_kb".
one() {
  local tool=$1 name input frames pixels flags src dst
  IFS='|' read -r name input frames pixels flags <<<"${cases[$2]}"
  src=$work/in/$input.png
  dst=$work/out/$3.png
  if ((frames > 1)); then
    src=$work/in/$input
    dst=$work/out/$3-batch/
    rm -rf "$dst"
  fi
  # shellcheck disable=SC2086
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$tool" render "$src" -o "$dst" "${base[@]}" $flags -q
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '| Case | CPU s old / new | peak MB old / new | new per pixel: CPU, memory x photo |\n'
printf '|---|---|---|---|\n'
photo_cpu=
photo_mem=
for i in "${!cases[@]}"; do
  IFS='|' read -r name input frames pixels flags <<<"${cases[$i]}"
  [ -z "$only" ] || [[ $name =~ $only ]] || [ "$name" = "photo 1080p" ] || continue
  : >"$work/old.txt"
  : >"$work/new.txt"
  for ((r = 0; r < runs; r++)); do
    if ((r % 2 == 0)); then order=(old new); else order=(new old); fi
    for which in "${order[@]}"; do
      tool=$old
      [ "$which" = new ] && tool=$new
      one "$tool" "$i" "$which" >>"$work/$which.txt"
    done
  done
  if ((frames > 1)); then
    for f in "$work/out/old-batch"/*; do
      cmp -s "$f" "$work/out/new-batch/${f##*/}" || echo "content_sweep.sh: $name: the builds' outputs differ" >&2
    done
  else
    cmp -s "$work/out/old.png" "$work/out/new.png" || echo "content_sweep.sh: $name: the builds' outputs differ" >&2
  fi
  cpu_old=$(cut -d' ' -f1 "$work/old.txt" | median)
  cpu_new=$(cut -d' ' -f1 "$work/new.txt" | median)
  mem_old=$(cut -d' ' -f2 "$work/old.txt" | sort -g | tail -1)
  mem_new=$(cut -d' ' -f2 "$work/new.txt" | sort -g | tail -1)
  per_frame_cpu_old=$(awk -v c="$cpu_old" -v f="$frames" 'BEGIN { print c / f }')
  per_frame_cpu_new=$(awk -v c="$cpu_new" -v f="$frames" 'BEGIN { print c / f }')
  if [ -z "$photo_cpu" ]; then
    photo_cpu=$(awk -v c="$per_frame_cpu_new" -v p="$pixels" 'BEGIN { print c / p }')
    photo_mem=$(awk -v m="$mem_new" -v p="$pixels" 'BEGIN { print m / p }')
  fi
  awk -v name="$name" -v co="$per_frame_cpu_old" -v cn="$per_frame_cpu_new" -v mo="$mem_old" -v mn="$mem_new" \
      -v p="$pixels" -v pc="$photo_cpu" -v pm="$photo_mem" -v f="$frames" 'BEGIN {
    unit = f > 1 ? " a frame" : ""
    printf "| %s | %.2f / %.2f%s | %.0f / %.0f | %.2f, %.2f |\n", name, co, cn, unit, mo / 1024, mn / 1024,
           cn / p / pc, mn / p / pm
  }'
done
