#!/usr/bin/env bash
# Sets the project up on Debian 12 (installs what is missing, configures and
# builds), then runs a program or every test.
#   ./tarnel.sh run [tarnelzone|tarnelreg|tarnelfast]
#   ./tarnel.sh serve [tarnelzone|tarnelreg|tarnelfast]  (without a window, in the
#                        foreground, logging in from the settings)
#   ./tarnel.sh test    (the normal build, the sanitized build, the fuzzers and the
#                        browser test)
#   ./tarnel.sh luanti  (a Luanti server with a ready paintball arena)
#   ./tarnel.sh arena [tarnelzone|tarnelreg|tarnelfast] [--admin NAME]  (that arena
#                        and the referee service together, in the foreground)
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
  postgresql-15 postgresql-client-15 luajit sqlite3 curl jq)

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

# The arena's folder: its world, the Luanti config, and what ./tarnel.sh arena
# adds (the referee's settings, the league, the admin's password).
arena_base() { echo "${TARNEL_LUANTI_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/tarnel/luanti}"; }

conf_of() { sed -n "s/^$1 = //p" "$base/minetest.conf" | tail -n 1; }

# Sets one line of the Luanti config, which remembers the arena's choices.
conf_set() {
  local key=$1 value=$2 tmp="$base/minetest.conf.tmp.$$"
  awk -v key="$key" -v value="$value" '
    index($0, key " = ") == 1 { if (!done) print key " = " value; done = 1; next }
    { print }
    END { if (!done) print key " = " value }' "$base/minetest.conf" >"$tmp"
  mv "$tmp" "$base/minetest.conf"
}

# Makes the arena the first time, then takes the ports given now (and
# remembers them for the next start): sets base, port, bridge, citizen, world.
arena_ready() {
  base=$(arena_base)
  if [ ! -e "$base/world/world.mt" ]; then
    mkdir -p "$base"
    luanti/make-world.sh "$base" "${TARNEL_LUANTI_BRIDGE_PORT:-6670}"
    echo "Made a fresh arena in $base/world"
  fi
  # The mods follow this tree wherever it is now.
  ln -sfn "$PWD/luanti/tarnel_bridge" "$base/world/worldmods/tarnel_bridge"
  ln -sfn "$PWD/luanti/tarnel_arena" "$base/world/worldmods/tarnel_arena"
  [ -n "${TARNEL_LUANTI_PORT:-}" ] && conf_set port "$TARNEL_LUANTI_PORT"
  [ -n "${TARNEL_LUANTI_BRIDGE_PORT:-}" ] && conf_set tarnel_bridge.port "$TARNEL_LUANTI_BRIDGE_PORT"
  port=$(conf_of port)
  port=${port:-30000}
  bridge=$(conf_of tarnel_bridge.port)
  citizen=$(conf_of tarnel_bridge.citizen)
  world=$(conf_of tarnel_bridge.world)
}

# Starts the Luanti server in the background (luanti_pid), back once it
# listens; says which port is taken, and how to choose another, when not.
start_luanti() {
  # A server already there (often the one an earlier ./tarnel.sh luanti
  # started) would answer in place of the new one, which dies at once.
  if (exec 3<>"/dev/tcp/127.0.0.1/$bridge") 2>/dev/null; then
    echo "Port $bridge (the bridge) is in use already: another Luanti server with the bridge is running" >&2
    echo "(perhaps from an earlier ./tarnel.sh luanti or arena). Stop it first, or use it as it is, or give" >&2
    echo "this arena another bridge port:    TARNEL_LUANTI_BRIDGE_PORT=$((bridge + 1)) ./tarnel.sh $command" >&2
    exit 1
  fi
  local log="$base/debug.txt" from=0
  [ -e "$log" ] && from=$(wc -c <"$log")
  /usr/lib/minetest/minetestserver --config "$base/minetest.conf" --world "$base/world" \
    --gameid minetest --port "$port" --logfile "$log" >>"$base/server.out" 2>&1 &
  luanti_pid=$!
  echo -n "Starting the Luanti server"
  # Up once this run's log shows both ports bound and the process lives on.
  local up= this_run=
  for _ in $(seq 1 150); do
    kill -0 "$luanti_pid" 2>/dev/null || break
    this_run=$(tail -c +"$((from + 1))" "$log" 2>/dev/null || true)
    if grep -qE "Bind failed|Failed to bind|cannot listen" <<<"$this_run"; then break; fi
    if grep -q "Server for gameid=.* listening on" <<<"$this_run" &&
       grep -q "\[tarnel_bridge\] listening on" <<<"$this_run"; then
      sleep 0.5
      this_run=$(tail -c +"$((from + 1))" "$log" 2>/dev/null || true)
      kill -0 "$luanti_pid" 2>/dev/null && ! grep -qE "Bind failed|Failed to bind|cannot listen" <<<"$this_run" && up=1
      break
    fi
    echo -n "."
    sleep 0.2
  done
  echo
  [ -n "$up" ] && return 0
  this_run=$(tail -c +"$((from + 1))" "$log" 2>/dev/null || true)
  if grep -qE "Bind failed|Failed to bind" <<<"$this_run"; then
    echo "The Luanti server could not start: UDP port $port (the players') is in use, most likely by" >&2
    echo "another Luanti server. Stop that one, or start this one on another port:" >&2
    echo "    TARNEL_LUANTI_PORT=$((port + 1)) ./tarnel.sh $command" >&2
  elif grep -q "cannot listen" <<<"$this_run"; then
    echo "The Luanti server could not start: the bridge cannot listen on port $bridge:" >&2
    grep "cannot listen" <<<"$this_run" | tail -n 1 | sed 's/.*\] //' >&2
    echo "Give it another port:    TARNEL_LUANTI_BRIDGE_PORT=$((bridge + 1)) ./tarnel.sh $command" >&2
  else
    echo "The Luanti server did not start; the end of its log ($log):" >&2
    tail -n 15 <<<"$this_run" >&2 || true
  fi
  kill "$luanti_pid" 2>/dev/null || true
  wait "$luanti_pid" 2>/dev/null || true
  exit 1
}

# How a player joins, for the start-up text.
join_lines() {
  local lan
  lan=$(hostname -I 2>/dev/null | awk '{print $1}' || true)
  echo "Players join with the Luanti client (Debian's minetest package puts it in /usr/games):"
  echo "    /usr/games/minetest --go --address 127.0.0.1 --port $port --name NAME --password-file FILE"
  [ -n "$lan" ] && echo "  (from another machine: --address $lan)"
  echo "  FILE holds the player's password on one line: the first join makes the account NAME with it,"
  echo "  and this arena refuses empty passwords. (Or Join Game in the client: address, port, name and"
  echo "  password.) Each player gets a paintball marker."
}

# The referee's settings for this arena, the password as the file naming it.
referee_settings() {
  cat <<SETTINGS
universeHost=127.0.0.1:$bridge
botCitizen=$citizen
botName=Referee
botWorld=$world
botPosition=0 0.5 0 270
botPasswordFile=$base/world/tarnel-password
SETTINGS
}

luanti_server() {
  arena_ready
  start_luanti
  trap 'kill "$luanti_pid" 2>/dev/null; wait "$luanti_pid" 2>/dev/null; exit 0' INT TERM
  cat <<INFO
Luanti server running (process $luanti_pid); Ctrl-C stops it. Log: $base/debug.txt

The bot: point it at this server once with
    ./tarnel.sh host 127.0.0.1:$bridge
  then ./tarnel.sh run and Control -> Log In with
    Citizen Number $citizen   World $world   PPW: the line in $base/world/tarnel-password
    a Bot Name no player uses, NS 0, WE 0.5, Alt 0, Rotation 270 (beside the spawn).
  Or the service (./tarnel.sh serve) with these settings in $(settings_file)
  (./tarnel.sh arena runs both, with these settings kept in the arena's folder):
$(referee_settings | sed 's/^/    /')
INFO
  join_lines
  if [ "$(setting_of universeHost)" != "127.0.0.1:$bridge" ]; then
    echo "  (The programs are not pointed at this server yet.)"
  fi
  wait "$luanti_pid"
}

# The program for the service alone, without the tests and benchmarks.
build_service() {
  install_list "${service_packages[@]}" "$@"
  [ -f build/service/CMakeCache.txt ] ||
    cmake -S . -B build/service -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTARNEL_BUILD_TESTS=OFF -DTARNEL_BUILD_BENCH=OFF >/dev/null
  cmake --build build/service -j"$(nproc)" --target "$program"
}

# The Luanti arena and its referee together, in the foreground.
arena() {
  build_service "${luanti_packages[@]}"
  arena_ready
  local admin=${admin:-${TARNEL_ARENA_ADMIN:-}}
  [ -n "$admin" ] || admin=$(conf_of name)
  admin=${admin:-admin}
  if ! [[ $admin =~ ^[A-Za-z0-9_-]{1,20}$ ]] || [ "${admin,,}" = referee ]; then
    echo "The admin's name '$admin' cannot be a Luanti player's: up to 20 letters, digits, - or _ (and not Referee)." >&2
    exit 2
  fi
  # Luanti gives every privilege to the player its `name` setting names.
  conf_set name "$admin"
  [ -e "$base/admin-password" ] ||
    (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$base/admin-password")

  # The referee's settings live beside the arena, not in the desktop's.
  local referee="$base/referee"
  mkdir -p "$referee/Tarnel"
  chmod 700 "$referee"
  local file="$referee/Tarnel/tarnel.conf"
  XDG_CONFIG_HOME=$referee
  export XDG_CONFIG_HOME
  while IFS='=' read -r key value; do set_setting "$key" "$value"; done < <(referee_settings | grep -v '^botName=\|^botPosition=')
  for key in botName botPosition; do
    [ -n "$(setting_of "$key")" ] || set_setting "$key" "$(referee_settings | sed -n "s/^$key=//p")"
  done
  [ -n "$(setting_of league)" ] || set_setting league "$base/league.sqlite"
  [ -n "$(setting_of arena)" ] || set_setting arena "$world"
  local operators
  operators=$(setting_of operators)
  [[ " $operators " == *" $admin "* ]] || set_setting operators "${operators:+$operators }$admin"
  [ -n "${TARNEL_SCOREBOARD_PORT:-}" ] && set_setting scoreboardPort "$TARNEL_SCOREBOARD_PORT"
  [ -n "$(setting_of scoreboardPort)" ] || set_setting scoreboardPort 8760
  page_port=$(setting_of scoreboardPort)
  if (exec 3<>"/dev/tcp/127.0.0.1/$page_port") 2>/dev/null; then
    echo "TCP port $page_port (the operator console and the spectators' page) is in use already." >&2
    echo "Stop what holds it (perhaps an earlier ./tarnel.sh arena), or give this arena another:" >&2
    echo "    TARNEL_SCOREBOARD_PORT=$((page_port + 1)) ./tarnel.sh arena" >&2
    exit 1
  fi
  league=$(setting_of league)
  password_hash=$(setting_of operatorPasswordHash)

  start_luanti
  # What the referee logs is shown as it comes; once it is in the world the
  # arena's own summary follows.
  exec {to_watch}> >(arena_watch)
  local watch_pid=$!
  "build/service/$program" --headless >&"$to_watch" 2>&1 &
  referee_pid=$!
  trap 'arena_stop 0' INT TERM
  echo "Referee service started (process $referee_pid), logging in to $world."
  local status=0
  wait -n "$referee_pid" "$luanti_pid" || status=$?
  if ! kill -0 "$referee_pid" 2>/dev/null; then
    wait "$referee_pid" 2>/dev/null || status=$?
    echo "The referee service ended (status $status); stopping the Luanti server." >&2
  else
    echo "The Luanti server ended (status $status); stopping the referee." >&2
    [ "$status" -ne 0 ] || status=1
  fi
  arena_stop "$status"
}

arena_stop() {
  trap - INT TERM
  kill -TERM "$referee_pid" 2>/dev/null || true
  wait "$referee_pid" 2>/dev/null || true
  kill -TERM "$luanti_pid" 2>/dev/null || true
  wait "$luanti_pid" 2>/dev/null || true
  exec {to_watch}>&-
  echo "The arena is stopped."
  exit "$1"
}

# Passes the referee's lines through, and says once where everything is
# when it is first in the world.
arena_watch() {
  trap '' INT
  local line token= told=
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case $line in
      *"shown this once: "*) token=${line##*shown this once: } ;;
      *"Successfully Logged into "*) [ -n "$told" ] || { arena_summary "$token"; told=1; } ;;
    esac
  done
}

arena_summary() {
  local token=$1 url="http://127.0.0.1:$page_port"
  echo
  echo "The arena is running (Luanti server process $luanti_pid); Ctrl-C stops the referee and the server."
  join_lines | sed 's/^/  /'
  echo "  Operator console: $url/operator"
  if [ -n "$token" ]; then
    echo "    its token, shown this once: $token"
  elif [ -n "$password_hash" ]; then
    echo "    log in with the operator password (operatorPasswordHash is set)"
  else
    echo "    its token was shown at the arena's first start; a new one (old sessions end):"
    echo "    XDG_CONFIG_HOME=$XDG_CONFIG_HOME $PWD/build/service/$program --rotate-operator-token"
  fi
  echo "  Spectators' page: $url/"
  echo "  Admin: $(conf_of name), an operator with every privilege in the arena, joins with"
  echo "    --password-file $base/admin-password"
  echo "  League: $league"
  echo "  Settings: the referee's $XDG_CONFIG_HOME/Tarnel/tarnel.conf"
  echo "            Luanti's $base/minetest.conf"
  echo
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
    build_service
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
  arena)
    shift
    program=tarnelzone admin=
    while [ $# -gt 0 ]; do
      case "$1" in
        --admin) [ $# -ge 2 ] || { echo "--admin needs a name" >&2; exit 2; }; admin=$2; shift 2 ;;
        --admin=*) admin=${1#--admin=}; shift ;;
        *) program=$1; shift ;;
      esac
    done
    check_program "$program"
    arena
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
    echo "usage: $0 run|serve [tarnelzone|tarnelreg|tarnelfast] | $0 arena [tarnelzone|tarnelreg|tarnelfast] [--admin NAME]" >&2
    echo "       $0 test | $0 luanti | $0 host HOST[:PORT]" >&2
    exit 2
    ;;
esac
