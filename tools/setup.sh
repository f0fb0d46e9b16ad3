#!/usr/bin/env bash
# Set up Ruvex on Debian 12: install what is missing, build, then either start the program on the
# demo data set ("run") or run every test ("test").
set -euo pipefail
mode=${1:-run}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
jobs=$(nproc)

# Install the packages of tools/packages.txt that are not installed yet.
missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < tools/packages.txt
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o Dpkg::Lock::Timeout=900 "${missing[@]}"
fi

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
}

xrun() {  # run a command on the user's display, or on a virtual one when there is none
  if [ -n "${DISPLAY:-}" ] && [ "${CI:-}" != "true" ]; then "$@"; else
    xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' "$@"; fi
}

case "$mode" in
  run)
    build build
    demo=$(build/tools/simulator/ruvex-demo "$top/build/demo" 2>/dev/null || true)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "Ruvex is built (build/shell/ruvex), but there is no display to show it on:"
      echo "start it from a desktop session, or with DISPLAY set to an X server."
      exit 1
    fi
    exec build/shell/ruvex $demo
    ;;
  test)
    # The frame library and the reconstruction read outside input: their tests also run under
    # AddressSanitizer and UBSan.
    mkdir -p build-asan
    build build-asan -DRUVEX_SANITIZE=ON -DRUVEX_GUI=OFF -DRUVEX_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$top/tools/lsan.supp \
      ctest --test-dir build-asan -L sanitize --output-on-failure -j "$jobs"
    mkdir -p build
    build build
    xrun ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: tools/setup.sh run|test" >&2; exit 2 ;;
esac
