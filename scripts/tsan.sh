#!/usr/bin/env bash
# Builds the concurrency tests with ThreadSanitizer in build-tsan/ and runs
# them: the standalone host's own (several renders of one instance at once on
# its threads) and the module's frames rendered at once through it, with the
# module, the host and the tests all instrumented.
#
# The tree is built with clang and LLVM's OpenMP runtime: GCC's libgomp is not
# instrumented, so ThreadSanitizer cannot see the ordering of its barriers and
# would report every parallel region as a race. LLVM's runtime tells it about
# them through its tool interface (libarcher, loaded by OMP_TOOL_LIBRARIES),
# so the module's parallel regions run at full width while the host's
# threads race; the runtime's own accesses, not instrumented, are left out
# (ignore_noninstrumented_modules). A report fails the run (halt_on_error).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export OMP_WAIT_POLICY=passive
archer=$(clang++ -print-file-name=libarcher.so)
if [ ! -f "$archer" ]; then
  archer=$(ls /usr/lib/llvm-*/lib/libarcher.so 2>/dev/null | sort -V | tail -n 1 || true)
fi
if [ -z "$archer" ] || [ ! -f "$archer" ]; then
  echo "tsan.sh: LLVM's OpenMP tool library (libarcher.so, package libomp-dev) is missing" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYT_TSAN=ON \
  -DVYT_BUILD_TOOL=OFF -DVYT_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target tests_standalone tests_render
OMP_TOOL_LIBRARIES=$archer TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j "$jobs" --output-on-failure \
  -R '^(HostTest\.SeveralRendersRunAtOnce|ConcurrentRenderTest\.|RenderThreads\.|RealModule\.)'
