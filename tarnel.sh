#!/usr/bin/env bash
# Sets the project up on Debian 12 (installs what is missing, configures and
# builds), then runs a program or every test.
#   ./tarnel.sh run [tarnelzone|tarnelreg|tarnelfast]
#   ./tarnel.sh serve [tarnelzone|tarnelreg|tarnelfast]  (without a window, in the
#                        foreground, logging in from the settings)
#   ./tarnel.sh test    (the normal build, the sanitized build, the fuzzers and the
#                        browser test)
#   ./tarnel.sh luanti  (a Luanti server with a ready paintball arena)
#   ./tarnel.sh host HOST[:PORT]  (the universe server the programs log in to;
#                        "sandbox" for the built-in world)
set -euo pipefail
cd "$(dirname "$0")"

# What the programs alone need to build and keep their league: a machine that
# only serves gets no display, browser, fonts or test libraries.
service_packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev qt6-httpserver-dev qt6-websockets-dev nlohmann-json3-dev
  libqt6sql6-sqlite libqt6sql6-psql
)
packages=(
  "${service_packages[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fontconfig fonts-dejavu-core fonts-liberation2
  fonts-noto-core fonts-droid-fallback fonts-nanum
  xvfb xauth
  chromium
)
# Needed as commands: a Node.js from elsewhere (with its own npm) will do.
command_packages=(node:nodejs npm:npm)
# The Luanti arena, and what its tests drive it with.
luanti_packages=(minetest-server minetest-data lua-socket)
test_packages=("${luanti_packages[@]}" minetest xdotool python3 imagemagick openssl
  postgresql-15 postgresql-client-15 luajit curl jq)

install_missing() { with_commands=1 install_list "${packages[@]}" "$@"; }

install_list() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ -n "${with_commands:-}" ]; then
    for entry in "${command_packages[@]}"; do
      command -v "${entry%%:*}" >/dev/null || missing+=("${entry#*:}")
    done
  fi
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

# A Luanti server with the bridge and a ready arena, kept outside the tree.
luanti_server() {
  local base=${TARNEL_LUANTI_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/tarnel/luanti}
  local port=${TARNEL_LUANTI_PORT:-30000}
  if [ ! -e "$base/world/world.mt" ]; then
    mkdir -p "$base"
    luanti/make-world.sh "$base" "${TARNEL_LUANTI_BRIDGE_PORT:-6670}"
    echo "Made a fresh arena in $base/world"
  fi
  # The mods follow this tree wherever it is now.
  ln -sfn "$PWD/luanti/tarnel_bridge" "$base/world/worldmods/tarnel_bridge"
  ln -sfn "$PWD/luanti/tarnel_arena" "$base/world/worldmods/tarnel_arena"
  local bridge citizen world
  bridge=$(sed -n 's/^tarnel_bridge.port = //p' "$base/minetest.conf")
  citizen=$(sed -n 's/^tarnel_bridge.citizen = //p' "$base/minetest.conf")
  world=$(sed -n 's/^tarnel_bridge.world = //p' "$base/minetest.conf")
  # A server already there (often the one an earlier ./tarnel.sh luanti
  # started) would answer in place of the new one, which dies at once.
  if (exec 3<>"/dev/tcp/127.0.0.1/$bridge") 2>/dev/null; then
    echo "Port $bridge (the bridge) is in use already: another Luanti server with the bridge is running" >&2
    echo "(perhaps from an earlier ./tarnel.sh luanti). Stop it first, or use it as it is." >&2
    exit 1
  fi
  local log="$base/debug.txt" from=0
  [ -e "$log" ] && from=$(wc -c <"$log")
  /usr/lib/minetest/minetestserver --config "$base/minetest.conf" --world "$base/world" \
    --gameid minetest --port "$port" --logfile "$log" >>"$base/server.out" 2>&1 &
  local pid=$!
  trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 0' INT TERM
  echo -n "Starting the Luanti server"
  # Up once this run's log shows both ports bound and the process lives on.
  local up= this_run=
  for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    this_run=$(tail -c +"$((from + 1))" "$log" 2>/dev/null || true)
    if grep -qE "Bind failed|Failed to bind|cannot listen" <<<"$this_run"; then break; fi
    if grep -q "Server for gameid=.* listening on" <<<"$this_run" &&
       grep -q "\[tarnel_bridge\] listening on" <<<"$this_run"; then
      sleep 0.5
      this_run=$(tail -c +"$((from + 1))" "$log" 2>/dev/null || true)
      kill -0 "$pid" 2>/dev/null && ! grep -qE "Bind failed|Failed to bind|cannot listen" <<<"$this_run" && up=1
      break
    fi
    echo -n "."
    sleep 0.2
  done
  echo
  if [ -z "$up" ]; then
    this_run=$(tail -c +"$((from + 1))" "$log" 2>/dev/null || true)
    if grep -qE "Bind failed|Failed to bind" <<<"$this_run"; then
      echo "The Luanti server could not start: UDP port $port (the players') is in use, most likely by" >&2
      echo "another Luanti server. Stop that one, or start this one on another port:" >&2
      echo "    TARNEL_LUANTI_PORT=30001 ./tarnel.sh luanti" >&2
    elif grep -q "cannot listen" <<<"$this_run"; then
      echo "The Luanti server could not start: the bridge cannot listen on port $bridge:" >&2
      grep "cannot listen" <<<"$this_run" | tail -n 1 | sed 's/.*\] //' >&2
      echo "Change tarnel_bridge.port in $base/minetest.conf, and point the programs at it with ./tarnel.sh host." >&2
    else
      echo "The Luanti server did not start; the end of its log ($log):" >&2
      tail -n 15 <<<"$this_run" >&2 || true
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit 1
  fi
  local lan
  lan=$(hostname -I 2>/dev/null | awk '{print $1}' || true)
  cat <<INFO
Luanti server running (process $pid); Ctrl-C stops it. Log: $log

The bot: point it at this server once with
    ./tarnel.sh host 127.0.0.1:$bridge
  then ./tarnel.sh run and Control -> Log In with
    Citizen Number $citizen   PPW $(cat "$base/world/tarnel-password")   World $world
    a Bot Name no player uses, NS 0, WE 0.5, Alt 0, Rotation 270 (beside the spawn).
Players join with the Luanti client (Debian's minetest package puts it in /usr/games):
    /usr/games/minetest --go --address 127.0.0.1 --port $port --name NAME
INFO
  if [ -n "$lan" ]; then
    echo "  from another machine: /usr/games/minetest --go --address $lan --port $port --name NAME"
  fi
  echo "  (or Join Game in the client with that address and port); each gets a paintball marker."
  if [ "$(setting_of universeHost)" != "127.0.0.1:$bridge" ]; then
    echo "  (The programs are not pointed at this server yet.)"
  fi
  wait "$pid"
}

# The programs' settings file, as Qt's QSettings keeps it on Linux.
settings_file() { echo "${XDG_CONFIG_HOME:-$HOME/.config}/Tarnel/tarnel.conf"; }

setting_of() { sed -n "s/^$1=//p" "$(settings_file)" 2>/dev/null | head -n 1; }

# Writes one key of the [General] group (or of the lines before any group,
# which the programs read the same), keeping everything else in the file.
set_setting() {
  local key=$1 value=$2 file
  file=$(settings_file)
  mkdir -p "$(dirname "$file")"
  [ -e "$file" ] || : >"$file"
  local tmp="$file.tmp.$$"
  awk -v key="$key" -v value="$value" '
    function general() { return group == "" || group == "[General]" }
    /^\[/ { if (general() && !done && NR > 1) { print key "=" value; done = 1 } group = $0 }
    general() && index($0, key "=") == 1 { if (!done) print key "=" value; done = 1; next }
    { print }
    END {
      if (!done && general() && NR > 0) { print key "=" value; done = 1 }
      if (!done) { if (NR > 0) print ""; print "[General]"; print key "=" value }
    }' "$file" >"$tmp"
  mv "$tmp" "$file"
}

check_program() {
  case "$1" in
    tarnelzone|tarnelreg|tarnelfast) ;;
    *) echo "Unknown program '$1': choose tarnelzone, tarnelreg or tarnelfast." >&2; exit 2 ;;
  esac
}

command=${1:-run}
case "$command" in
  run)
    program=${2:-tarnelzone}
    check_program "$program"
    install_missing
    # Only the program itself: tests, benchmarks and fuzz helpers wait for `test`.
    build default --target "$program"
    exec "build/default/$program"
    ;;
  serve)
    program=${2:-tarnelzone}
    check_program "$program"
    install_list "${service_packages[@]}"
    # A build of the programs alone, without the tests and benchmarks.
    [ -f build/service/CMakeCache.txt ] ||
      cmake -S . -B build/service -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTARNEL_BUILD_TESTS=OFF -DTARNEL_BUILD_BENCH=OFF >/dev/null
    cmake --build build/service -j"$(nproc)" --target "$program"
    exec "build/service/$program" --headless
    ;;
  test)
    install_missing "${test_packages[@]}"
    # The browser test's driver, pinned by its lock file; it brings no browser.
    node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' || {
      echo "The browser test needs Node.js 20 or later; this one is $(node --version)." >&2
      exit 1
    }
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
    # Sanitized build and fuzzers first, so the run ends with the main summary.
    build asan
    ctest --preset asan
    fuzz
    build default
    ctest --preset default
    ;;
  luanti)
    install_list "${luanti_packages[@]}"
    luanti_server
    ;;
  host)
    [ $# -eq 2 ] || { echo "usage: $0 host HOST[:PORT] (or sandbox)" >&2; exit 2; }
    # The program itself says whether it can read the address, so the check
    # is the log-in's own; building it is what `run` does first anyway.
    install_missing
    [ -x build/default/tarnelzone ] || echo "Building tarnelzone, which checks the address..."
    log=$(mktemp)
    build default --target tarnelzone >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; exit 1; }
    rm -f "$log"
    read_as=$(build/default/tarnelzone --check-host "$2") || {
      echo "Not set: universeHost stays as it was." >&2
      exit 2
    }
    set_setting universeHost "$2"
    echo "universeHost=$2 in $(settings_file) (read as $read_as)"
    ;;
  *)
    echo "usage: $0 run|serve [tarnelzone|tarnelreg|tarnelfast] | $0 test | $0 luanti | $0 host HOST[:PORT]" >&2
    exit 2
    ;;
esac
