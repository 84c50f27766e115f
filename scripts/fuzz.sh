#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) and runs each for a bounded time: dirblur's image reader,
# seeded with the crafted files of tests/tool/crafted, and the host's PiPL
# reader, seeded with the module's PiPL when a build has made it.
# FUZZ_SECONDS sets the time of each (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYT_FUZZ=ON \
  -DVYT_BUILD_TESTS=OFF -DVYT_BUILD_BENCH=OFF
cmake --build build-fuzz --target image_reader_fuzz pipl_reader_fuzz
corpus=build-fuzz/corpus
rm -rf "$corpus"
mkdir -p "$corpus/images" "$corpus/pipl"
python3 tests/tool/crafted/make_crafted.py "$corpus/images"
[ -f build/plugin/VYTDirectionalBlur.pipl ] && cp build/plugin/VYTDirectionalBlur.pipl "$corpus/pipl/"
# Inputs of at most 1 KB: whatever a file of that size may claim, the reader
# must refuse it or read it within the memory limit.
build-fuzz/tests/fuzz/image_reader_fuzz -max_total_time="$seconds" -max_len=1024 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus/images"
build-fuzz/tests/fuzz/pipl_reader_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus/pipl"
