#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev
  libboost-dev libboost-system-dev libsqlite3-dev sqlite3 libpq-dev postgresql
  libgtest-dev libgmock-dev
  xvfb xauth webkit2gtk-driver libjavascriptcoregtk-4.0-bin
  libayatana-appindicator3-dev libxext-dev openbox xdotool x11-utils dbus dbus-x11
  libsodium-dev libcurl4-openssl-dev libarchive-dev minisign
  chromium
  procps curl
  iproute2 util-linux
)
command -v node >/dev/null 2>&1 || PKGS+=(nodejs npm)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
