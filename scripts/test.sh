#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test: the release build,
# then the whole suite again under the address and undefined-behaviour
# sanitizers, then the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
# Test programs run side by side on few cores: threads that wait for work
# sleep instead of spinning, so they do not starve one another.
export OMP_WAIT_POLICY=passive
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVYT_SANITIZE=ON -DVYT_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure
# The readers of untrusted files, fuzzed for a bounded time.
./scripts/fuzz.sh
