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
set -euo pipefail

runs=3
frames=8
work=${TMPDIR:-/tmp}/vyt-bench
quick=0
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --quick) quick=1; runs=1; shift ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# != 2)); then
  echo "usage: bench/compare.sh [--runs N] [--frames N] [--work DIR] [--quick] OLD_DIRBLUR NEW_DIRBLUR" >&2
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
    printf "%-32s %-4s %10s %10s %10s\n", "case", "", "median s", "fastest s", "peak MB"
    for (i = 1; i <= count; i++) {
      key = order[i]; m = n[key]
      for (a = 1; a <= m; a++) v[a] = t[key, a]
      for (a = 1; a <= m; a++) for (b = a + 1; b <= m; b++) if (v[b] < v[a]) { x = v[a]; v[a] = v[b]; v[b] = x }
      median = (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
      split(key, part, " ")
      printf "%-32s %-4s %10.3f %10.3f %10.0f\n", part[1], part[2], median, v[1], mem[key] / 1024
    }
  }' "$results"
