#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test: the release build,
# then the whole suite again under the address and undefined-behaviour
# sanitizers, then the concurrency tests under ThreadSanitizer, then the fuzz
# targets for a bounded time, then the Windows module's tests under Wine
# (when the cross compiler and Wine are installed, as scripts/setup.sh does),
# whose outputs must be byte for byte those of the Linux module.
#
# --quick, for daily work: the release build and its tests only, without the
# Slurm cluster test.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
./scripts/setup.sh
# The browser test's driver (puppeteer-core), as its lock file pins it.
(cd tests/preview && npm ci --no-audit --no-fund)
jobs=$(nproc)
# Test programs run side by side on few cores: threads that wait for work
# sleep instead of spinning, so they do not starve one another.
export OMP_WAIT_POLICY=passive
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
if ((quick)); then
  exec ctest --test-dir build -j "$jobs" --output-on-failure -E '^farm_cluster$'
fi
# The cross-check's outputs, as digests, to compare with the Windows build's.
digests=$(mktemp -d)
trap 'rm -rf "$digests"' EXIT
mkdir "$digests/linux" "$digests/windows"
VYT_DIGEST_DIR="$digests/linux" ctest --test-dir build -j "$jobs" --output-on-failure
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVYT_SANITIZE=ON -DVYT_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
# LeakSanitizer's leak check at a program's exit stops every thread from a
# tracer of its own, and that tracer now and then dies of a fault inside the
# sanitizer runtime ("LeakSanitizer has encountered a fatal error") after the
# test itself passed. The tests that failed only so run once more; a leak
# report or a failed test fails again.
asan_log=$digests/asan.log
if ! ctest --test-dir build-asan -j "$jobs" --output-on-failure 2>&1 | tee "$asan_log"; then
  if grep -q "LeakSanitizer has encountered a fatal error" "$asan_log"; then
    echo "test.sh: LeakSanitizer's tracer failed; running the failed tests once more" >&2
    ctest --test-dir build-asan --rerun-failed --output-on-failure
  else
    exit 1
  fi
fi
# The concurrency tests under ThreadSanitizer.
./scripts/tsan.sh
# The readers of untrusted files, fuzzed for a bounded time.
./scripts/fuzz.sh
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  VYT_DIGEST_DIR="$digests/windows" ./scripts/test-windows.sh build-win
  ./scripts/compare-digests.sh "$digests/linux" "$digests/windows"
else
  echo "The Windows module was not tested: install the cross compiler and Wine (scripts/setup.sh)." >&2
fi
