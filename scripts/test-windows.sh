#!/usr/bin/env bash
# Builds the Windows module and its tests (scripts/build-windows.sh) and runs
# the tests under Wine: the standalone host's loading tests, the entry point
# and controls, the renders with their fault sweeps, the cross-check against
# the reference implementation, and the module's export and import tables.
# Wine gets a fresh prefix in a temporary folder, removed afterwards.
#
#   scripts/test-windows.sh             # build-win/
#   scripts/test-windows.sh DIR         # another build folder
# With VYT_DIGEST_DIR set, the tests write the digests of their outputs there
# (compare them with a Linux run: scripts/compare-digests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
./scripts/build-windows.sh "$dir"

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export OMP_WAIT_POLICY=passive
# Wine's own background processes inherit the standard streams of the program
# that starts them: start them with none, so that no pipe stays open.
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot -i >/dev/null 2>&1 </dev/null
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure
