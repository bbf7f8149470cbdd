#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
#   --windows  also what the Windows host's cross-build and its Wine tests need: mingw-w64,
#              Wine, and Debian's source lists (the build unpacks brotli and libsodium's
#              source packages). The WebView2 SDK comes from NuGet through the .NET SDK.
set -euo pipefail
WINDOWS=0
[ "${1:-}" = "--windows" ] && WINDOWS=1
PKGS=(
  build-essential cmake pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev
  libboost-dev libboost-system-dev libsqlite3-dev sqlite3 libpq-dev postgresql libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev
  xvfb xauth webkit2gtk-driver libjavascriptcoregtk-4.0-bin
  libayatana-appindicator3-dev libkeybinder-3.0-dev libxext-dev libgtk-layer-shell-dev
  openbox xdotool x11-utils dbus dbus-x11 xcompmgr weston sway xwayland
  xdg-desktop-portal
  libsodium-dev libcurl4-openssl-dev libarchive-dev minisign
  chromium
  procps curl
  fonts-noto-color-emoji
  iproute2 util-linux
)
command -v node >/dev/null 2>&1 || PKGS+=(nodejs npm)
if [ "$WINDOWS" = 1 ]; then
  PKGS+=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev zip)
  SRC_LIST=/etc/apt/sources.list.d/tolven-debian-src.sources
  if ! grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm bookworm-updates" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" > "$SRC_LIST"
    apt-get update -qq
  fi
  if ! command -v dotnet >/dev/null 2>&1; then
    echo "error: the Windows build restores the WebView2 SDK from NuGet with the .NET SDK ('dotnet'), which is missing" >&2
    exit 1
  fi
fi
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

# Vite and its React plugin need Node 20.19 or newer (22.12 or newer on the 22 line);
# Debian 12's own nodejs is 18 and fails deep inside the build, so stop here and say so.
if ! node -e '
  const [a, b] = process.versions.node.split(".").map(Number);
  process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a > 22 ? 0 : 1);
' 2>/dev/null; then
  echo "error: Node.js $(node --version 2>/dev/null || echo '(none)') is too old for the build tools:" >&2
  echo "  Tolven's front end needs Node.js 20.19 or newer (or 22.12 or newer)." >&2
  echo "  On Debian 12, install Node.js 22 from NodeSource (https://github.com/nodesource/distributions)" >&2
  echo "  or with nvm (https://github.com/nvm-sh/nvm: nvm install 22), make sure 'node --version'" >&2
  echo "  prints v20.19+ or v22.12+, then run this again." >&2
  exit 1
fi
