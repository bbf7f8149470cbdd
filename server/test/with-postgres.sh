#!/usr/bin/env bash
# Runs the PostgreSQL cases of the presence tests against a throw-away
# cluster on a Unix socket in a temporary folder.
#   with-postgres.sh PATH/TO/presence_tests
set -euo pipefail
TESTS="$1"
BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -x "$BIN/initdb" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }
DIR="$(mktemp -d)"
RUN=()
# initdb refuses to run as root.
if [ "$(id -u)" = 0 ]; then
  chown postgres "$DIR"
  RUN=(runuser -u postgres --)
fi
cleanup() {
  "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$DIR"
}
trap cleanup EXIT
"${RUN[@]}" "$BIN/initdb" -D "$DIR/data" -A trust -U postgres >/dev/null
"${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/log" -w \
  -o "-p 5432 -k $DIR -c listen_addresses='' -c fsync=off" start >/dev/null
TOLVEN_TEST_POSTGRES_URL="postgresql://postgres@/postgres?host=$DIR&port=5432" \
  "$TESTS" --gtest_filter='*postgres*' --gtest_brief=1
