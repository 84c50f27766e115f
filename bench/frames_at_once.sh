#!/usr/bin/env bash
# Side by side: shots rendered with dirblur's default number of frames at
# once, with --frames-at-once 1 and (on every CPU) with --frames-at-once 2,
# on every CPU this process may use and on one (taskset), the ways taking
# turns so that all see the same machine.
# Shots: 48 frames of 1280 x 720 (the example) and 24 frames of 1920 x 1080
# (bench/make_frames.py sparse), with an animated angle and smear length and
# smooth noise. Prints, for each case, every run's wall time, processor time
# (user + system) and peak resident memory (/usr/bin/time) and the median
# wall time, and checks that every way writes the same bytes.
#
#   bench/frames_at_once.sh [--runs N] [BUILD_DIR]     (default: 2 runs, build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=2
if [ "${1:-}" = --runs ]; then runs=$2; shift 2; fi
build=${1:-build}
dirblur=$(realpath "$build/tool/dirblur")
[ -x "$dirblur" ] || { echo "no dirblur in $build/tool: build it first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "frames_at_once.sh: needs /usr/bin/time (Debian package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

mkdir -p "$work/720" "$work/1080"
for ((f = 1; f <= 48; ++f)); do cp examples/example.png "$work/720/$(printf 'plate.%04d.png' "$f")"; done
python3 bench/make_frames.py sparse 1920 1080 "$work/sparse.png"
for ((f = 1; f <= 24; ++f)); do cp "$work/sparse.png" "$work/1080/$(printf 'plate.%04d.png' "$f")"; done

# shot frames cpus way: renders one shot one way; appends its /usr/bin/time line.
render() {
  local shot=$1 frames=$2 cpus=$3 way=$4 out=$work/out.$1.$3.$4
  local flags=()
  [ "$way" = one ] && flags=(--frames-at-once 1)
  [ "$way" = two ] && flags=(--frames-at-once 2)
  local pin=()
  [ "$cpus" = 1 ] && pin=(taskset -c 0)
  rm -rf "$out"
  "${pin[@]}" /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$dirblur" render "$work/$shot/plate.####.png" -o "$out/" \
    --quiet --angle "1:0,$frames:$((2 * (frames - 1)))" --front-strength "1:40,$frames:$((40 + 2 * (frames - 1)))" \
    --front-fade 20 --back-strength 30 --noise-variation 30 --thickness 8 "${flags[@]}"
  cat "$work/time" >> "$work/times.$shot.$cpus.$way"
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for cpus in all 1; do
  # On one CPU --frames-at-once 2 is one frame at a time: it is never more than the threads.
  ways=(default one two)
  [ "$cpus" = 1 ] && ways=(default one)
  for shot in 720:48 1080:24; do
    name=${shot%%:*} frames=${shot##*:}
    for ((r = 1; r <= runs; ++r)); do
      for way in "${ways[@]}"; do render "$name" "$frames" "$cpus" "$way"; done
    done
    for way in "${ways[@]:1}"; do
      for ((f = 1; f <= frames; ++f)); do
        file=$(printf 'plate.%04d.png' "$f")
        cmp -s "$work/out.$name.$cpus.default/$file" "$work/out.$name.$cpus.$way/$file" ||
          { echo "$name frame $f differs between default and $way" >&2; exit 1; }
      done
    done
    for way in "${ways[@]}"; do
      t=$work/times.$name.$cpus.$way
      printf '%-5s %-4s cpus %-8s median %6.1f s   runs: %s\n' "$name" "$cpus" "$way" \
        "$(cut -d' ' -f1 "$t" | median)" "$(awk '{printf "%s s (cpu %.1f s) %d MB; ", $1, $3 + $4, $2 / 1024}' "$t")"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
