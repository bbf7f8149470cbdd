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
PG_DIR=""
PG_RUN=()
PG_BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
stop_postgres() {
  [ -n "$PG_DIR" ] || return 0
  "${PG_RUN[@]}" "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate stop >/dev/null 2>&1
  rm -rf "$PG_DIR"
}
trap stop_postgres EXIT
if [ -z "${TOLVEN_TEST_POSTGRES_URL:-}" ]; then
  if [ -x "$PG_BIN/initdb" ]; then
    PG_DIR="$(mktemp -d)"
    # initdb refuses to run as root.
    if [ "$(id -u)" = 0 ]; then chown postgres "$PG_DIR"; PG_RUN=(runuser -u postgres --); fi
    if "${PG_RUN[@]}" "$PG_BIN/initdb" -D "$PG_DIR/data" -A trust -U postgres >"$REPORTS/postgres-initdb.txt" 2>&1 &&
      "${PG_RUN[@]}" "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/log" -w \
        -o "-p 5432 -k $PG_DIR -c listen_addresses='' -c fsync=off" start >/dev/null 2>&1; then
      export TOLVEN_TEST_POSTGRES_URL="postgresql://postgres@/postgres?host=$PG_DIR&port=5432"
    else
      echo "could not start a PostgreSQL cluster for the native suites:"
      cat "$REPORTS/postgres-initdb.txt" "$PG_DIR/log" 2>/dev/null | tail -20
      status=1; failed+=("postgres cluster")
    fi
  else
    echo "PostgreSQL's server package is missing: the native suites' PostgreSQL cases are skipped"
  fi
fi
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
