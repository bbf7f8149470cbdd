#!/usr/bin/env bash
# Unpacks Debian's source packages of the C libraries the Windows host builds itself
# (Brotli for the embedded front end, libsodium for update signatures) into DEST, once.
# Needs Debian's deb-src lists (scripts/install-deps.sh --windows adds them).
set -euo pipefail
DEST="$1"
mkdir -p "$DEST"
cd "$DEST"
for pkg in brotli libsodium; do
  if ! compgen -G "$pkg-*/" >/dev/null; then
    apt-get source -qq "$pkg" >/dev/null 2>"$pkg.log" || { cat "$pkg.log" >&2; exit 1; }
  fi
  ln -sfn "$(compgen -G "$pkg-*/" | head -1)" "$pkg"
done
