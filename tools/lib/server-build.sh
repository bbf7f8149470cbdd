# Builds one target of the presence server and prints its path.
#   server_build TARGET
# A root build folder that is already configured is used as it is. Otherwise the
# server's own CMake project is configured beside it: configuring the root project
# needs the built front end and the desktop's libraries, which running a server
# does not.
server_build() {
  local target="$1" root build dir
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  build="${TOLVEN_BUILD_DIR:-$root/build}"
  if [ -f "$build/CMakeCache.txt" ]; then
    dir="$build"
    # Quiet unless something is rebuilt, so callers reading stdout see only the program's output.
    cmake --build "$dir" --target "$target" -j "${TOLVEN_JOBS:-2}" >&2
    dir="$build/server"
  else
    dir="$build/presence-only"
    if [ ! -f "$dir/CMakeCache.txt" ]; then
      cmake -S "$root/server" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
    fi
    cmake --build "$dir" --target "$target" -j "${TOLVEN_JOBS:-2}" >&2
  fi
  echo "$dir/$target"
}
