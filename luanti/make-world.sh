#!/usr/bin/env bash
# Creates a Luanti world with the Tarnel bridge and arena, and its server
# config, in DIR (which must not hold a world yet).
#   luanti/make-world.sh DIR [BRIDGE_PORT]
# Writes DIR/world (the world, with DIR/world/tarnel-password, mode 0600) and
# DIR/minetest.conf. The mods are linked from this tree, so they stay current.
set -euo pipefail
dir=$1
bridge_port=${2:-6670}
here=$(cd "$(dirname "$0")" && pwd)
world="$dir/world"

if [ -e "$world/world.mt" ]; then
  echo "A world already exists in $world." >&2
  exit 1
fi
mkdir -p "$world/worldmods"
ln -sfn "$here/tarnel_bridge" "$world/worldmods/tarnel_bridge"
ln -sfn "$here/tarnel_arena" "$world/worldmods/tarnel_arena"

cat >"$world/world.mt" <<WORLD
gameid = minetest
backend = sqlite3
player_backend = sqlite3
auth_backend = sqlite3
mod_storage_backend = sqlite3
creative_mode = false
enable_damage = true
WORLD

# The password is made here and kept only in the world's folder, readable
# by its owner alone.
(umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$world/tarnel-password")

cat >"$dir/minetest.conf" <<CONF
# Luanti server config for a Tarnel arena (made by luanti/make-world.sh).
secure.trusted_mods = tarnel_bridge
tarnel_bridge.bind = 127.0.0.1
tarnel_bridge.port = $bridge_port
tarnel_bridge.citizen = 1
tarnel_bridge.password_file = $world/tarnel-password
tarnel_bridge.world = tarnel
tarnel_bridge.marker_range = 40

server_name = Tarnel paintball arena
server_announce = false
enable_damage = true
enable_pvp = true
creative_mode = false
default_privs = interact, shout
static_spawnpoint = 0,0.5,0
time_speed = 0
world_start_time = 12000
debug_log_level = action
# Every account needs a password: only then is a name its user's, and the
# bridge tells the bot that it vouches for names.
disallow_empty_password = true

mg_name = flat
mg_flags = light, nocaves, nodungeons, nodecorations
mgflat_spflags = nolakes, nohills, nocaverns
mgflat_ground_level = 0
CONF
