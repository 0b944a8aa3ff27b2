-- Builds the arena the first time the world starts. The layout fits the
-- console's defaults at 100 units to a node: the safe zone's corners ±1.5
-- are the lines at x = ±15 and z = ±15, the respawn point 0,0,0 is the spot
-- at the centre, and the ring of sign-up blocks around it carries the
-- default sign-up code.

local storage = minetest.get_mod_storage()

local SIGN_UP_CODE = "create name start"
local ZONE = 15      -- half the safe zone's side, in nodes
local RING = 3       -- distance of the sign-up ring from the centre
local WALL = 26      -- half the arena's side

local function node(name, colour, desc)
	minetest.register_node("tarnel_arena:" .. name, {
		description = desc,
		tiles = {"tarnel_arena_floor.png^[multiply:" .. colour},
		groups = {cracky = 3, not_in_creative_inventory = 1},
		is_ground_content = false,
	})
end
node("floor", "#a0a0a0", "Arena floor")
node("line", "#ffffff", "Safe zone line")
node("respawn", "#ffd020", "Respawn spot")
node("wall", "#605850", "Arena wall")

local function ring()
	local out = {}
	for x = -RING, RING do
		for z = -RING, RING do
			if math.max(math.abs(x), math.abs(z)) == RING then out[#out + 1] = {x = x, y = 1, z = z} end
		end
	end
	return out
end

-- The ring's label says what the referee in the world goes by: its sign-up
-- code, or, for one that follows positions, the safe zone's line.
local LABELS = {zone = "Safe zone: walk out over the white line to come into play"}
-- With the match on the players' screens the ring says nothing: the screen
-- tells only those not in play what to do, in these words.
local HINTS = {zone = "walk out over the white line to come into play",
	registration = "walk through the green ring to come into play"}
local edition, running, board

local function label_ring()
	if not running or storage:get_string("built") ~= "yes" then return end
	minetest.load_area({x = -RING, y = 1, z = -RING}, {x = RING, y = 1, z = RING})
	for _, pos in ipairs(ring()) do
		if minetest.get_node(pos).name == "tarnel_bridge:signup" then
			local meta = minetest.get_meta(pos)
			meta:set_string("infotext", board and "" or LABELS[edition] or "Sign-up: " .. meta:get_string("text"))
		end
	end
end

local function build()
	local set = minetest.set_node
	for x = -WALL, WALL do
		for z = -WALL, WALL do
			local ax, az = math.abs(x), math.abs(z)
			local floor = "tarnel_arena:floor"
			if (ax == ZONE and az <= ZONE) or (az == ZONE and ax <= ZONE) then floor = "tarnel_arena:line" end
			set({x = x, y = 0, z = z}, {name = floor})
			for y = 1, 6 do set({x = x, y = y, z = z}, {name = "air"}) end
			if ax == WALL or az == WALL then
				set({x = x, y = 1, z = z}, {name = "tarnel_arena:wall"})
				set({x = x, y = 2, z = z}, {name = "tarnel_arena:wall"})
			end
		end
	end
	set({x = 0, y = 0, z = 0}, {name = "tarnel_arena:respawn"})
	for _, pos in ipairs(ring()) do
		set(pos, {name = "tarnel_bridge:signup"})
		tarnel_bridge.set_trigger_text(pos, SIGN_UP_CODE)
	end
	storage:set_string("built", "yes")
	minetest.log("action", "[tarnel_arena] arena built")
	label_ring()
end

tarnel_bridge.on_edition(function(kind)
	edition = kind
	if tarnel_bridge.set_join_hint then tarnel_bridge.set_join_hint(HINTS[kind]) end
	label_ring()
end)

if tarnel_bridge.on_board then
	tarnel_bridge.on_board(function(active)
		board = active
		label_ring()
	end)
end

minetest.register_on_mods_loaded(function()
	minetest.after(0, function()
		running = true
		label_ring()
	end)
	if storage:get_string("built") == "yes" then return end
	minetest.after(0, function()
		minetest.emerge_area({x = -WALL, y = -2, z = -WALL}, {x = WALL, y = 8, z = WALL}, function(_, _, remaining)
			if remaining == 0 then build() end
		end)
	end)
end)

-- The arena's admin (the server's `name` setting) runs it from inside, so it
-- gets every privilege: Luanti itself keeps back those a single player does
-- not get (teleport, bring, fly and the like).
minetest.register_on_joinplayer(function(player)
	local name = player:get_player_name()
	if name ~= minetest.settings:get("name") then return end
	local privs = minetest.get_player_privs(name)
	local missing = false
	for priv in pairs(minetest.registered_privileges) do
		if not privs[priv] then
			privs[priv] = true
			missing = true
		end
	end
	if missing then minetest.set_player_privs(name, privs) end
end)
