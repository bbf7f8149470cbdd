#!/usr/bin/env bash
# Runs every test suite; keeps going after a failure so one run shows everything,
# and exits non-zero when any suite failed. The native suites (ctest) run last so
# the output ends with the runners' own summary lines.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
export TOLVEN_BUILD_DIR="$BUILD"
status=0

echo "== front end: type check"
(cd "$ROOT/web" && npx tsc --noEmit -p .) || status=1

echo "== front end and end-to-end: vitest"
(cd "$ROOT/web" && npx vitest run) || status=1

echo "== native: ctest"
(cd "$BUILD" && ctest --output-on-failure -j 2) || status=1

exit $status
