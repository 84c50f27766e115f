#!/usr/bin/env bash
# Compares the digest folders of two test runs (see tests/support/digests.h),
# e.g. of the Linux and the Windows module: the same files, line for line.
#
#   scripts/compare-digests.sh DIGESTS_A DIGESTS_B
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 DIGESTS_A DIGESTS_B" >&2
  exit 2
fi
for dir in "$1" "$2"; do
  if ! compgen -G "$dir/*.txt" >/dev/null; then
    echo "$dir: no digests (was VYT_DIGEST_DIR set for the tests?)" >&2
    exit 1
  fi
done
if ! diff -r "$1" "$2" >&2; then
  echo "the outputs of the two builds differ (lines above: number, case, digest)" >&2
  exit 1
fi
echo "same bytes: $(cat "$1"/*.txt | wc -l) outputs in $(ls "$1" | wc -l) files ($1, $2)"
