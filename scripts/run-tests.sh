#!/usr/bin/env bash
# Runs every test suite; keeps going after a failure so one run shows everything,
# and exits non-zero when any suite failed. The native suites (ctest) run last; a
# summary of every failure follows them, so the end of the log names what broke.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
export TOLVEN_BUILD_DIR="$BUILD"
REPORTS="$BUILD/test-reports"
mkdir -p "$REPORTS"
rm -f "$REPORTS"/*
status=0
failed=()

echo "== front end: type check"
if ! (cd "$ROOT/web" && npx tsc --noEmit -p . 2>&1 | tee "$REPORTS/tsc.txt"; exit "${PIPESTATUS[0]}"); then
  status=1; failed+=("type check")
fi

echo "== front end and end-to-end: vitest"
if ! (cd "$ROOT/web" && npx vitest run --reporter=default --reporter=json --outputFile.json="$REPORTS/vitest.json"); then
  status=1; failed+=("vitest")
fi

echo "== native: ctest"
if ! (cd "$BUILD" && ctest --output-on-failure -j 2 2>&1 | tee "$REPORTS/ctest.txt"; exit "${PIPESTATUS[0]}"); then
  status=1; failed+=("ctest")
fi

echo
echo "== summary"
if [ "$status" = 0 ]; then
  echo "every suite passed"
  exit 0
fi
echo "failed: ${failed[*]}"
for suite in "${failed[@]}"; do
  case "$suite" in
    "type check") echo "-- type check errors"; grep -E "error TS" "$REPORTS/tsc.txt" | head -40 ;;
    vitest) echo "-- vitest failures"; node "$ROOT/scripts/test-summary.mjs" "$REPORTS/vitest.json" ;;
    ctest) echo "-- ctest failures"; sed -n '/The following tests FAILED/,$p' "$REPORTS/ctest.txt" ;;
  esac
done
exit $status
