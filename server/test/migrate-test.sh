#!/usr/bin/env bash
# tools/presence-migrate against a throw-away PostgreSQL cluster: a community's
# SQLite data goes over with counts checked, a second run changes nothing,
# and a server on PostgreSQL then lists what the SQLite one listed.
#   migrate-test.sh PATH/TO/tolven-presence PATH/TO/presence-migrate
set -euo pipefail
SERVER="$1"
MIGRATE="$2"
. "$(dirname "${BASH_SOURCE[0]}")/temp-postgres.sh"
PID=""
trap '[ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null; cleanup_temp_postgres' EXIT
start_temp_postgres 5433
PG="$PG_URL"
DB="$DIR/sqlite/presence.db"
mkdir -p "$DIR/sqlite"

start() {  # start DB-URL: runs a server, sets URL and PID
  "$SERVER" --db "$1" --listen 127.0.0.1:0 --quiet >"$DIR/out" 2>"$DIR/err" &
  PID=$!
  for _ in $(seq 100); do grep -q '^listening ' "$DIR/out" 2>/dev/null && break; sleep 0.1; done
  URL="$(sed -n 's/^listening //p' "$DIR/out")"
  [ -n "$URL" ] || { cat "$DIR/err" >&2; exit 1; }
}
stop() { kill "$PID"; wait "$PID" || true; PID=""; }
post() { curl -sf -H 'content-type: application/json' -d "$2" "$URL$1" >/dev/null; }
ping() {  # ping INSTALL ID X
  printf '{"kind":"move","server":"he4000","characterId":"%s","characterName":"Char%s","class":"Sage","discipline":null,"areaId":"137438953622","areaName":"Korriban","areaMode":null,"x":%s,"y":-2.125,"h":3,"heading":0,"hp":1,"hpMax":1,"status":"ic","lfrp":false,"instance":null,"logTs":null,"raw":null}' "$2" "$2" "$3"
}

start "$DB"
for i in 1 2 3; do
  install="0000000$i-0000-4000-8000-000000000000"
  post /v1/pings "{\"installId\":\"$install\",\"appVersion\":\"0.1.0\",\"pings\":[$(ping "$install" "10$i" "1$i.0625"),$(ping "$install" "10$i" 20.5)],\"sightings\":[{\"server\":\"he4000\",\"seenBy\":\"10$i\",\"characterId\":\"77\",\"characterName\":\"Seen\",\"areaId\":null,\"x\":1,\"y\":2,\"h\":3,\"logTs\":1700000000000,\"raw\":null}]}"
  post /v1/friends "{\"installId\":\"$install\",\"server\":\"he4001\",\"characterId\":\"5$i\",\"action\":\"add\"}"
done
post /v1/feedback '{"installId":"00000001-0000-4000-8000-000000000000","appVersion":"0.1.0","kind":"offboarding","reasons":["quiet"],"rating":4,"comment":"bye"}'
BEFORE="$(curl -sf "$URL/v1/registry?server=he4000")"
ME="$(curl -sf -H 'x-install-id: 00000002-0000-4000-8000-000000000000' "$URL/v1/me")"

# While the server runs the tool refuses.
if "$MIGRATE" --from "sqlite:$DB" --to "$PG" 2>"$DIR/refused"; then echo "copied while the server ran" >&2; exit 1; fi
grep -q "stop it before" "$DIR/refused"
stop

FIRST="$("$MIGRATE" --from "sqlite:$DB" --to "$PG")"
echo "$FIRST"
echo "$FIRST" | grep -q '^positions *source 6  copied 6  already there 0  target 6$'
echo "$FIRST" | grep -q '^characters *source 3  copied 3 '
echo "$FIRST" | grep -q '^sightings *source 3  copied 3 '
echo "$FIRST" | grep -q '^feedback *source 1  copied 1 '
SECOND="$("$MIGRATE" --from "sqlite:$DB" --to "$PG")"
echo "$SECOND"
if echo "$SECOND" | grep -v ' copied 0 ' | grep -q .; then echo "the second run copied something" >&2; exit 1; fi

start "$PG"
AFTER="$(curl -sf "$URL/v1/registry?server=he4000")"
[ "$BEFORE" = "$AFTER" ] || { echo "registry differs:"; echo "$BEFORE"; echo "$AFTER"; exit 1; } >&2
[ "$ME" = "$(curl -sf -H 'x-install-id: 00000002-0000-4000-8000-000000000000' "$URL/v1/me")" ] || { echo "GET /v1/me differs" >&2; exit 1; }
# New rows after the copy get fresh ids (the sequences follow the copied ones).
post /v1/pings "{\"installId\":\"00000001-0000-4000-8000-000000000000\",\"appVersion\":\"0.1.0\",\"pings\":[$(ping x 101 99)],\"sightings\":[]}"
stop
echo "migration ok"
