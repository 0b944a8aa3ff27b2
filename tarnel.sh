#!/usr/bin/env bash
# Sets the project up on Debian 12 (installs what is missing, configures and
# builds), then runs a program or every test.
#   ./tarnel.sh run [tarnelzone|tarnelreg|tarnelfast]
#   ./tarnel.sh test    (the normal build, the sanitized build, the fuzzers and the
#                        browser test)
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev qt6-httpserver-dev qt6-websockets-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fontconfig fonts-dejavu-core fonts-liberation2
  fonts-noto-core fonts-droid-fallback fonts-nanum
  xvfb xauth
  chromium
)
# Needed as commands: a Node.js from elsewhere (with its own npm) will do.
command_packages=(node:nodejs npm:npm)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  for entry in "${command_packages[@]}"; do
    command -v "${entry%%:*}" >/dev/null || missing+=("${entry#*:}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Installing packages needs root or sudo." >&2; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  local preset=$1
  shift
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)" "$@"
}

# Each fuzzer runs for a bounded time from its seed corpus in the tree.
fuzz() {
  local seconds=${TARNEL_FUZZ_SECONDS:-30}
  build fuzz --target numbers_fuzz scenario_reader_fuzz universe_line_fuzz
  for target in numbers scenario_reader universe_line; do
    local work
    work=$(mktemp -d)
    echo "Fuzzing $target for ${seconds}s"
    "build/fuzz/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=0 \
      "$work" "tests/fuzz/corpus/$target" >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
    tail -n 1 "$work.log"
    rm -rf "$work" "$work.log"
  done
}

command=${1:-run}
case "$command" in
  run)
    program=${2:-tarnelzone}
    case "$program" in
      tarnelzone|tarnelreg|tarnelfast) ;;
      *) echo "Unknown program '$program': choose tarnelzone, tarnelreg or tarnelfast." >&2; exit 2 ;;
    esac
    install_missing
    build default
    exec "build/default/$program"
    ;;
  test)
    install_missing
    # The browser test's driver, pinned by its lock file; it brings no browser.
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
    # Sanitized build and fuzzers first, so the run ends with the main summary.
    build asan
    ctest --preset asan
    fuzz
    build default
    ctest --preset default
    ;;
  *)
    echo "usage: $0 run [tarnelzone|tarnelreg|tarnelfast] | $0 test" >&2
    exit 2
    ;;
esac
