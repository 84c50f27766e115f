#!/usr/bin/env bash
# Times a 24-frame shot rendered on a single-node Slurm cluster (the one the
# cluster tests start) against the same shot in one process, and the cost of
# one array task.
#
#   bench/farm_shot.sh [BUILD_DIR [WIDTHxHEIGHT]]     (default: build 64x36)
#
# The cluster's shot is 4 tasks of 6 frames, one CPU each; the one process
# has every CPU. A task's cost is (T24 - T1) / 23, where T24 is the shot as
# 24 tasks of one frame and T1 as one task of 24 frames, both one task at a
# time (--max-running 1): what each task adds beyond its frames' render
# (queueing, launch, the tool's start, the module's load, the last job's
# check shared out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size=${2:-64x36}
if [ "${VYT_FARM_BENCH_INSIDE:-}" != 1 ]; then
  exec env VYT_FARM_BENCH_INSIDE=1 "$root/tests/farm/with_cluster.sh" "$0" "$build" "$size"
fi

dirblur=$build/tool/dirblur
farm=$build/tool/dirblur-farm
work=$(mktemp -d /tmp/farm-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in
oiiotool "$root/examples/example.png" --resize "$size" -o in/frame.png
for frame in $(seq 1001 1024); do cp in/frame.png "in/shot.$frame.png"; done
look=(--angle 30 --front-strength 40 --back-strength 10 --front-fade 8)

seconds() {  # seconds COMMAND...: runs it quietly, prints its wall time
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk "BEGIN { print $end - $start }"
}
shot() {  # shot FOLDER FARM-OPTIONS...
  local out=$1
  shift
  "$farm" submit in/shot.####.png --frames 1001-1024 -o "$out/shot.####.png" "${look[@]}" "$@" --wait
}

mkdir one
one=$(seconds "$dirblur" render in/shot.####.png --frames 1001-1024 -o one/shot.####.png "${look[@]}" --quiet)
cluster=$(seconds shot chunks --chunk 6 --cpus-per-task 1)
cmp -s one/shot.1013.png chunks/shot.1013.png || { echo "the cluster's frames differ" >&2; exit 1; }
t24=$(seconds shot singles --chunk 1 --max-running 1)
t1=$(seconds shot whole --chunk 24 --max-running 1)
cpus=$(nproc)
printf '24 frames of %s, %s CPUs, load %s\n' "$size" "$cpus" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  one process:                       %6.2f s\n' "$one"
printf '  cluster, 4 tasks of 6 frames:      %6.2f s (submission to result)\n' "$cluster"
printf '  cluster, 24 tasks of 1, one a time: %5.2f s\n' "$t24"
printf '  cluster, 1 task of 24:             %6.2f s\n' "$t1"
printf '  cost of a task:                    %6.2f s\n' "$(awk "BEGIN { print ($t24 - $t1) / 23 }")"
