# Throw-away PostgreSQL clusters for the test command and the benches: data and a Unix
# socket in a folder of their own, no TCP port, trust login as "postgres". Source it.
#   pg_available         true when PostgreSQL's server package is installed
#   pg_start DIR [OPT..] creates DIR/data, starts it with the server options OPT
#                        (-c name=value ...) and sets PG_URL; initdb's output and the
#                        server's log stay in DIR (initdb.log, log) when it fails
#   pg_stop DIR          stops it the quick way; the caller removes DIR
# DIR's parent must let the postgres user through when run as root.

PG_BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
PG_RUN=()
# initdb refuses to run as root.
if [ "$(id -u)" = 0 ]; then PG_RUN=(runuser -u postgres --); fi

pg_available() { [ -x "$PG_BIN/initdb" ]; }

pg_start() {
  local dir="$1"
  shift
  mkdir -p "$dir"
  if [ "$(id -u)" = 0 ]; then chown postgres "$dir"; fi
  "${PG_RUN[@]}" "$PG_BIN/initdb" -D "$dir/data" -A trust -U postgres >"$dir/initdb.log" 2>&1 &&
    "${PG_RUN[@]}" "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
      -o "-p 5432 -k $dir -c listen_addresses='' $*" start >/dev/null 2>&1 &&
    PG_URL="postgresql://postgres@/postgres?host=$dir&port=5432"
}

pg_stop() {
  [ -d "$1/data" ] || return 0
  "${PG_RUN[@]}" "$PG_BIN/pg_ctl" -D "$1/data" -m immediate stop >/dev/null 2>&1 || true
}
