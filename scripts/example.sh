#!/usr/bin/env bash
# Sets up a fresh machine, builds the module and dirblur, and renders the
# example (examples/example.png with the flags in examples/settings) to
# out/example.png.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target dirblur
# The input is drawn by a script (standard library only); it is committed
# too, so this only redraws it when it is missing.
[ -f examples/example.png ] || python3 examples/make_example.py examples/example.png >/dev/null
mkdir -p out
./build/tool/dirblur render examples/example.png -o out/example.png --settings examples/settings
echo "Rendered examples/example.png with examples/settings to $(pwd)/out/example.png"
