#!/usr/bin/env bash
# Whole-process benchmark of `dirblur render`: an older build against a newer
# one, run alternately in one session so that both see the same machine.
#
#   bench/compare.sh [--runs N] [--frames N] [--work DIR] [--quick] OLD_DIRBLUR NEW_DIRBLUR
#
# OLD_DIRBLUR and NEW_DIRBLUR are dirblur executables; each loads the module
# of its own build. The inputs are drawn by bench/make_frames.py into the
# work folder (kept between runs):
#   sparse    1920 x 1080, a few opaque shapes on a transparent ground
#   photo     1920 x 1080, fully opaque, photo-like texture
#   photo4k   3840 x 2160, the same drawing
# Cases (Angle -60 throughout):
#   sparse 200+200, photo 200+200, photo 4000+4000 with both fades at 100,
#   photo4k 200+200, and batches of --frames sparse and photo frames (time
#   per frame, start-up included);
#   then, with two busy processes (`yes`) beside it, sparse and photo
#   200+200 at the default thread count and at --threads 1.
# Every case runs --runs times per build (default 3), old and new taking
# turns. The table gives the median and the fastest wall time and the
# largest peak resident memory (/usr/bin/time); the two builds' outputs must
# hold the same pixels (idiff), else a line says so. --quick runs each case once
# and leaves out the 4K and the long smear.
#
# Where they are installed, other programs' directional blurs of the same
# frames run beside them, as rows of their own (not the same effect: a
# reference for speed only): libvips (premultiply, turn, a 401-tap row
# convolution approximated by boxes (conva), turn back, unpremultiply, cut to
# the frame), G'MIC (-blur_linear 200,200) and ImageMagick (-motion-blur of
# radius 200, toward one side only). --no-peers leaves them out.
# --bench VYT_BENCH (the new build's bench/vyt_bench) adds the smear's
# contributions per second on one core, vector and plain loops.
# --profile adds one instrumented run of the new build (callgrind, photo
# 1080p, one thread): instructions per stage, which other work on the
# machine does not change.
set -euo pipefail

runs=3
frames=8
work=${TMPDIR:-/tmp}/vyt-bench
quick=0
peers=1
bench=
profile=0
while (($#)); do
  case $1 in
    --no-peers) peers=0; shift ;;
    --bench) bench=$(realpath "$2"); shift 2 ;;
    --profile) profile=1; shift ;;
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --quick) quick=1; runs=1; shift ;;
    -h|--help) sed -n '2,34p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# != 2)); then
  echo "usage: bench/compare.sh [--runs N] [--frames N] [--work DIR] [--quick] [--no-peers] [--bench VYT_BENCH]" \
    "[--profile] OLD_DIRBLUR NEW_DIRBLUR" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
for tool in "$old" "$new"; do
  [ -x "$tool" ] || { echo "compare.sh: $tool is not an executable" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "compare.sh: needs /usr/bin/time (Debian package time)" >&2; exit 2; }
command -v idiff >/dev/null || { echo "compare.sh: needs idiff (Debian package openimageio-tools)" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/in" "$work/out"
draw() {  # kind width height name
  [ -f "$work/in/$4.png" ] || python3 "$here/make_frames.py" "$1" "$2" "$3" "$work/in/$4.png"
}
draw sparse 1920 1080 sparse
draw photo 1920 1080 photo
((quick)) || draw photo 3840 2160 photo4k
for kind in sparse photo; do
  rm -rf "$work/in/$kind-batch"
  mkdir -p "$work/in/$kind-batch"
  for ((i = 0; i < frames; i++)); do cp "$work/in/$kind.png" "$(printf '%s/in/%s-batch/f%03d.png' "$work" "$kind" "$i")"; done
done

results=$work/results.txt
: >"$results"
busy_pids=()
stop_busy() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  busy_pids=()
}
trap stop_busy EXIT

# same_pixels CASE OLD NEW: the two builds' last outputs (files OLD.png and
# NEW.png, or folders OLD and NEW) must hold the same pixels; their bytes may
# differ where the PNG writers differ.
same_pixels() {
  local name=$1 a b i
  local -a pairs=()
  if [ -d "$2" ]; then
    for a in "$2"/*; do pairs+=("$a" "$3/${a##*/}"); done
  else
    pairs=("$2.png" "$3.png")
  fi
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    a=${pairs[i]} b=${pairs[i + 1]}
    if ! idiff -q -fail 0 -warn 0 "$a" "$b" >/dev/null 2>&1; then
      echo "compare.sh: $name: the two builds' pixels differ ($a, $b)" >&2
      return
    fi
  done
}

# run CASE PER_FRAME_DIVISOR INPUT FLAGS...: each build in turn, --runs times.
run() {
  local name=$1 divisor=$2 input=$3
  shift 3
  for ((r = 0; r < runs; r++)); do
    for which in old new; do
      local tool=$old
      [ "$which" = new ] && tool=$new
      local out=$work/out/$which.png
      [ -d "$input" ] && { rm -rf "$work/out/$which"; mkdir -p "$work/out/$which"; out=$work/out/$which; }
      /usr/bin/time -f "%e %M" -o "$work/time.txt" "$tool" render "$input" -o "$out" "$@" >/dev/null
      read -r seconds kb <"$work/time.txt"
      echo "$name $which $(awk -v s="$seconds" -v d="$divisor" 'BEGIN { printf "%.3f", s / d }') $kb" >>"$results"
    done
  done
  same_pixels "$name" "$work/out/old" "$work/out/new"
}

smear=(--angle -60 --front-strength 200 --back-strength 200)
run sparse-1080p 1 "$work/in/sparse.png" "${smear[@]}"
run photo-1080p 1 "$work/in/photo.png" "${smear[@]}"
if ((!quick)); then
  run photo-1080p-4000-fades 1 "$work/in/photo.png" --angle -60 --front-strength 4000 --back-strength 4000 \
    --front-fade 100 --back-fade 100
  run photo-4k 1 "$work/in/photo4k.png" "${smear[@]}"
fi
run "sparse-batch-per-frame(x$frames)" "$frames" "$work/in/sparse-batch" "${smear[@]}"
run "photo-batch-per-frame(x$frames)" "$frames" "$work/in/photo-batch" "${smear[@]}"

# The peers, on the same frames: each command reads $in and writes $out.
peer_vips() {
  local t=$work/out/vips
  mkdir -p "$t"
  # A row of 401 equal taps: 200 pixels to either side.
  { echo "401 1 401 0"; for ((i = 0; i < 401; i++)); do printf '1 '; done; echo; } >"$t/line.mat"
  local w h W H
  vips premultiply "$in" "$t/a.v" &&
    vips rotate "$t/a.v" "$t/b.v" 60 &&
    vips conva "$t/b.v" "$t/c.v" "$t/line.mat" &&
    vips rotate "$t/c.v" "$t/d.v" 300 &&
    vips unpremultiply "$t/d.v" "$t/e.v" &&
    w=$(vipsheader -f width "$in") && h=$(vipsheader -f height "$in") &&
    W=$(vipsheader -f width "$t/e.v") && H=$(vipsheader -f height "$t/e.v") &&
    vips extract_area "$t/e.v" "$t/f.v" $(((W - w) / 2)) $(((H - h) / 2)) "$w" "$h" &&
    vips cast "$t/f.v" "$out" uchar
}
peer_gmic() { gmic -input "$in" -blur_linear 200,200,-60 -output "$out" >/dev/null 2>&1; }
peer_magick() { convert-im6.q16 "$in" -motion-blur 200x67-60 "$out"; }
# run_peer CASE NAME INPUT: the peer NAME on INPUT, --runs times.
run_peer() {
  local name=$1 which=$2 in=$3 out=$work/out/$2.png
  for ((r = 0; r < runs; r++)); do
    if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" bash -c "$(declare -f "peer_$which"); work='$work' in='$in' out='$out' peer_$which" >/dev/null 2>&1; then
      echo "compare.sh: $name: $which failed" >&2
      return
    fi
    read -r seconds kb <"$work/time.txt"
    echo "$name $which $seconds $kb" >>"$results"
  done
}
if ((peers)); then
  command -v vips >/dev/null && run_peer sparse-1080p vips "$work/in/sparse.png" && run_peer photo-1080p vips "$work/in/photo.png"
  command -v gmic >/dev/null && run_peer sparse-1080p gmic "$work/in/sparse.png" && run_peer photo-1080p gmic "$work/in/photo.png"
  command -v convert-im6.q16 >/dev/null && run_peer sparse-1080p magick "$work/in/sparse.png" &&
    run_peer photo-1080p magick "$work/in/photo.png"
fi

yes >/dev/null & busy_pids+=($!)
yes >/dev/null & busy_pids+=($!)
run busy:sparse-1080p 1 "$work/in/sparse.png" "${smear[@]}"
run busy:sparse-1080p-threads1 1 "$work/in/sparse.png" "${smear[@]}" --threads 1
run busy:photo-1080p 1 "$work/in/photo.png" "${smear[@]}"
run busy:photo-1080p-threads1 1 "$work/in/photo.png" "${smear[@]}" --threads 1
stop_busy

echo "old: $old"
echo "new: $new"
echo "$(nproc) cores; load average before the table: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '
  { key = $1 " " $2; n[key]++; t[key, n[key]] = $3; if ($4 > mem[key]) mem[key] = $4
    if (!(key in seen)) { seen[key] = 1; order[++count] = key } }
  END {
    printf "%-32s %-6s %10s %10s %10s\n", "case", "", "median s", "fastest s", "peak MB"
    for (i = 1; i <= count; i++) {
      key = order[i]; m = n[key]
      for (a = 1; a <= m; a++) v[a] = t[key, a]
      for (a = 1; a <= m; a++) for (b = a + 1; b <= m; b++) if (v[b] < v[a]) { x = v[a]; v[a] = v[b]; v[b] = x }
      median = (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
      split(key, part, " ")
      printf "%-32s %-6s %10.3f %10.3f %10.0f\n", part[1], part[2], median, v[1], mem[key] / 1024
    }
  }' "$results"

if [ -n "$bench" ]; then
  echo
  echo "The smear on one core (bench/vyt_bench, the turned 1080p frame, length 200; plain:1 is the plain loop):"
  "$bench" --benchmark_filter='BM_blur_rows/length:200/fade:0' 2>/dev/null |
    awk '/BM_blur_rows/ { for (i = 1; i <= NF; i++) if ($i ~ /^contributions=/) { sub("contributions=", "", $i); print "  " $1 ": " $i " contributions per second" } }'
fi

if ((profile)); then
  command -v valgrind >/dev/null || { echo "compare.sh: --profile needs valgrind" >&2; exit 0; }
  echo
  echo "Instructions per stage of the new build (callgrind, which runs the AVX2 loops where the machine has"
  echo "AVX-512; photo 1080p, ${smear[*]}, --threads 1; loading and storing pixels runs on the host's"
  echo "threads and is not in the stages):"
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$new" render "$work/in/photo.png" \
    -o "$work/out/profile.png" "${smear[@]}" --threads 1 >/dev/null 2>&1
  callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind.out" 2>/dev/null | awk '
    function stage(pattern, name) { if (index($0, pattern) && !(name in got)) { got[name] = $1; order[++n] = name } }
    /PROGRAM TOTALS/ { total = $1 }
    { stage("tool::read_image(", "decode the input")
      stage("rotate_rgba_spans(", "turn the image (both turns)")
      stage("blur_rows(", "row blur (smear)")
      stage("tool::io::encode_png(", "encode PNG") }
    END {
      printf "  %-32s %16s\n", "whole process", total
      for (i = 1; i <= n; i++) printf "  %-32s %16s\n", order[i], got[order[i]]
    }'
fi
