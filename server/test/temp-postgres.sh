# Sourced by the test scripts: a throw-away PostgreSQL cluster on a Unix socket in a
# temporary folder, removed on exit.
#   start_temp_postgres PORT   sets DIR (the folder) and PG_URL
# A script that sets its own EXIT trap calls cleanup_temp_postgres from it.
BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -x "$BIN/initdb" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }
DIR="$(mktemp -d)"
RUN=()
# initdb refuses to run as root.
if [ "$(id -u)" = 0 ]; then
  chown postgres "$DIR"
  RUN=(runuser -u postgres --)
fi
cleanup_temp_postgres() {
  "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$DIR"
}
trap cleanup_temp_postgres EXIT
start_temp_postgres() {
  "${RUN[@]}" "$BIN/initdb" -D "$DIR/data" -A trust -U postgres >/dev/null
  "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/log" -w \
    -o "-p $1 -k $DIR -c listen_addresses='' -c fsync=off" start >/dev/null
  PG_URL="postgresql://postgres@/postgres?host=$DIR&port=$1"
}
