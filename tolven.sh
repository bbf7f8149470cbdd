#!/usr/bin/env bash
# One entry point for building, running and testing Tolven.
#   ./tolven.sh run    install what is missing, build, start a local presence server and Tolven
#                      (--demo: with a simulated game and crowd, nothing of yours touched)
#   ./tolven.sh test   install what is missing, build, run every test
#   ./tolven.sh build  build only
#                      (--windows: cross-build the Windows host into build-windows/, its
#                      install folder at build-windows/tolven/)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
BUILD="${TOLVEN_BUILD_DIR:-$ROOT/build}"
PRESENCE_LISTEN="${TOLVEN_PRESENCE_LISTEN:-127.0.0.1:8787}"
export TOLVEN_PRESENCE_URL="${TOLVEN_PRESENCE_URL:-http://$PRESENCE_LISTEN}"
JOBS="${TOLVEN_JOBS:-2}"

WIN_BUILD="${TOLVEN_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"

deps() {
  if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh "$@"; else sudo bash scripts/install-deps.sh "$@"; fi
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
}

build_web() {
  (cd web && VITE_PRESENCE_URL="$TOLVEN_PRESENCE_URL" npm run build --silent)
}

build_native() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEN_WERROR="$werror" \
    -DTOLVEN_PRESENCE_URL="$TOLVEN_PRESENCE_URL" >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
}

build_all() { build_web; build_native; }

build_windows() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S host/platform/windows -B "$WIN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEN_WERROR="$werror" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/host/platform/windows/mingw-w64-x86_64.cmake" \
    -DTOLVEN_PRESENCE_URL="$TOLVEN_PRESENCE_URL" >/dev/null
  cmake --build "$WIN_BUILD" -j "$JOBS"
}

cmd="${1:-}"
case "$cmd" in
  build)
    if [ "${2:-}" = "--windows" ]; then
      deps --windows; build_web; build_windows
    else
      deps; build_all
    fi ;;
  run)
    deps; build_all
    if [ "${2:-}" = "--demo" ]; then
      # A simulated game, crowd and presence server around Tolven, all in a throw-away home.
      exec node tools/demo.mjs --build "$BUILD" --listen "$PRESENCE_LISTEN"
    fi
    DATA="${XDG_DATA_HOME:-$HOME/.local/share}/tolven-presence"
    mkdir -p "$DATA"
    "$BUILD/server/tolven-presence" --db "$DATA/presence.db" --listen "$PRESENCE_LISTEN" &
    SERVER_PID=$!
    trap 'kill $SERVER_PID 2>/dev/null || true' EXIT
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      "$BUILD/host/tolven"
    else
      echo "no display found: running Tolven inside a virtual X server (xvfb-run)"
      xvfb-run -a "$BUILD/host/tolven"
    fi
    ;;
  test)
    deps --windows; build_all; build_windows
    TOLVEN_WINDOWS_BUILD_DIR="$WIN_BUILD" bash scripts/run-tests.sh "$BUILD" ;;
  *)
    echo "usage: $0 run [--demo]|test|build [--windows]" >&2; exit 2 ;;
esac
