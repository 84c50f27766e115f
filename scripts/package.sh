#!/usr/bin/env bash
# Makes what a user installs, in dist/:
#   VYTDirectionalBlur-<version>-win64.zip         the Windows module and its install note
#   dirblur-<version>-linux-x86_64.tar.gz          dirblur with its module (bin/, lib/), as
#                                                  `cmake --install` lays them out
# The version is the effect's (effect/effect_info.h).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build-windows.sh build-win VYTDirectionalBlur
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target dirblur
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p dist

win="VYTDirectionalBlur-$version-win64"
mkdir "$stage/$win"
cp build-win/plugin/VYTDirectionalBlur.aex "$stage/$win/"
cp resources/INSTALL-windows.txt "$stage/$win/INSTALL.txt"
rm -f "dist/$win.zip"
(cd "$stage" && cmake -E tar cf "$OLDPWD/dist/$win.zip" --format=zip "$win")

linux="dirblur-$version-linux-x86_64"
cmake --install build --prefix "$stage/$linux" --strip >/dev/null
tar -C "$stage" -czf "dist/$linux.tar.gz" "$linux"

ls -l "dist/$win.zip" "dist/$linux.tar.gz"
