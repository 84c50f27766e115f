#!/usr/bin/env bash
# Builds the Windows x64 module and its tests with Debian's MinGW-w64 cross
# compiler: build-win/plugin/VYTDirectionalBlur.aex (the file a user copies
# into the host's plug-in folder), the standalone host and the test programs,
# which run under Wine (scripts/test-windows.sh). dirblur is Linux only.
#
#   scripts/build-windows.sh                          # everything, into build-win/
#   scripts/build-windows.sh DIR [TARGET...]          # into DIR; only these targets
#   scripts/build-windows.sh build-win VYTDirectionalBlur   # the module alone
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
build=(--build "$dir" -j "$(nproc)")
if (($# > 1)); then build+=(--target "${@:2}"); fi
./scripts/setup.sh
cmake -S . -B "$dir" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVYT_BUILD_TOOL=OFF -DVYT_BUILD_BENCH=OFF
cmake "${build[@]}"
module="$dir/plugin/VYTDirectionalBlur.aex"
./scripts/check-windows-module.sh x86_64-w64-mingw32-objdump "$module"
echo "$module: $(stat -c %s "$module") bytes"
