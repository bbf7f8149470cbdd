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
# The storage and service suites also run against PostgreSQL when they are
# given a server: a throw-away cluster on a Unix socket of its own, removed at
# the end. One named in TOLVEN_TEST_POSTGRES_URL is used as it is.
# shellcheck source=../tools/lib/postgres.sh
. "$ROOT/tools/lib/postgres.sh"
PG_DIR=""
trap '[ -z "$PG_DIR" ] || { pg_stop "$PG_DIR"; rm -rf "$PG_DIR"; }' EXIT
if [ -z "${TOLVEN_TEST_POSTGRES_URL:-}" ]; then
  if pg_available; then
    PG_DIR="$(mktemp -d)"
    if pg_start "$PG_DIR" -c fsync=off; then
      export TOLVEN_TEST_POSTGRES_URL="$PG_URL"
    else
      echo "could not start a PostgreSQL cluster for the native suites:"
      cat "$PG_DIR/initdb.log" "$PG_DIR/log" 2>/dev/null | tail -20
      status=1; failed+=("postgres cluster")
    fi
  else
    echo "PostgreSQL's server package is missing: the native suites' PostgreSQL cases are skipped"
  fi
fi
if ! (cd "$BUILD" && ctest --output-on-failure -j 2 2>&1 | tee "$REPORTS/ctest.txt"; exit "${PIPESTATUS[0]}"); then
  status=1; failed+=("ctest")
fi

# The Windows host's test programs, cross-built into build-windows/, run under Wine; the
# ones that open windows, tray icons and hotkeys need an X display, so Xvfb gives them one.
WIN_BUILD="${TOLVEN_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
if [ -f "$WIN_BUILD/CTestTestfile.cmake" ]; then
  echo "== Windows host under Wine: ctest"
  started=$SECONDS
  if ! (cd "$WIN_BUILD" && xvfb-run -a ctest --output-on-failure 2>&1 | tee "$REPORTS/ctest-windows.txt"; exit "${PIPESTATUS[0]}"); then
    status=1; failed+=("ctest-windows")
  fi
  echo "Windows suites under Wine took $((SECONDS - started)) s"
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
    ctest-windows) echo "-- Windows ctest failures"; sed -n '/The following tests FAILED/,$p' "$REPORTS/ctest-windows.txt" ;;
  esac
done
exit $status
