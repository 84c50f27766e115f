#!/usr/bin/env bash
# Installs the Debian packages the project needs (skipped when present).
set -euo pipefail
packages=(build-essential cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
          libpng-dev libdeflate-dev libtiff-dev libopenexr-dev libjpeg62-turbo-dev
          libopenimageio-dev openimageio-tools pkg-config python3 libhwy-dev time
          # dirblur's colour management, and ocioconvert for its tests.
          libopencolorio-dev opencolorio-tools
          clang libclang-rt-14-dev
          # ThreadSanitizer's build: LLVM's OpenMP runtime and its tool library.
          libomp-dev
          slurm-wlm munge iproute2 util-linux
          # dirblur preview's HTTP server; its page is tested in a real
          # browser driven from Node.
          libcpp-httplib-dev chromium nodejs
          # The Windows module: the cross compiler, GoogleTest's sources to
          # build for it, and Wine to run its tests.
          g++-mingw-w64-x86-64-posix googletest wine wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm comes with some builds of nodejs, and as a package of its own with Debian's.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  # Installing Slurm and munge must not start their system services: the
  # cluster tests start daemons of their own and stop them again.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
