#!/usr/bin/env bash
# Times `dirblur farm status` on the record of a long shot in chunks of 10
# (bench/farm_record.py writes it), on the single-node Slurm cluster of the
# cluster tests, so that squeue answers.
#
#   bench/farm_status.sh [FARM_SCRIPT [FRAMES [N]]]
#
# (default: tool/dirblur-farm, 10000 frames, one chunk in N=10 failed).
#
# Prints the wall time of 5 runs of the whole command (Python's start
# included), of Python's start alone, then the time of the command's own
# work in one process.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
farm=$(realpath "${1:-$root/tool/dirblur-farm}")
frames=${2:-10000}
every=${3:-10}
if [ "${VYT_FARM_BENCH_INSIDE:-}" != 1 ]; then
  exec env VYT_FARM_BENCH_INSIDE=1 "$root/tests/farm/with_cluster.sh" "$0" "$farm" "$frames" "$every"
fi

work=$(mktemp -d /tmp/farm-status-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
logs=$(dirname "$("$root/bench/farm_record.py" "$work" "$frames" "$every")")
printf '%s frames, one chunk in %s failed, %s CPUs, load %s\n' "$frames" "$every" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
for run in 1 2 3 4 5; do
  start=$(date +%s.%N)
  "$farm" status "$logs" >/dev/null
  end=$(date +%s.%N)
  awk "BEGIN { printf \"  status, whole command: %.2f s\n\", $end - $start }"
done
start=$(date +%s.%N)
python3 -c pass
end=$(date +%s.%N)
awk "BEGIN { printf \"  python3 -c pass:        %.2f s\n\", $end - $start }"
python3 - "$farm" "$logs" <<'PY'
import contextlib, io, runpy, sys, time
farm, logs = sys.argv[1], sys.argv[2]
main = runpy.run_path(farm, run_name="dirblur_farm")["main"]
times = []
for _ in range(5):
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        main(["status", logs])
    times.append(time.perf_counter() - start)
print(f"  status, its own work (median of 5): {sorted(times)[2]:.3f} s")
PY
