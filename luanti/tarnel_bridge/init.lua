-- tarnel_bridge: a universe for the Tarnel referee bot inside a Luanti server.

local modname = minetest.get_current_modname()
local modpath = minetest.get_modpath(modname)

local function log(level, text) minetest.log(level, "[tarnel_bridge] " .. text) end

-- The trusted environment is taken once, here, and never leaves this file's
-- locals and the context handed to the bridge's own files.
local ie = minetest.request_insecure_environment()
if not ie then
	log("error", "not started: add tarnel_bridge to secure.trusted_mods in the server's config")
	return
end

local socket
do
	-- LuaSocket's loader calls the global require, which mods do not have.
	local saved = rawget(_G, "require")
	rawset(_G, "require", ie.require)
	local ok, lib = pcall(ie.require, "socket")
	rawset(_G, "require", saved)
	if not ok then
		log("error", "not started: LuaSocket is missing (Debian package lua-socket): " .. tostring(lib))
		return
	end
	socket = lib
end

local set = minetest.settings
local function num(key, default)
	return tonumber(set:get("tarnel_bridge." .. key)) or default
end

local citizen = tonumber(set:get("tarnel_bridge.citizen"))
local ctx = {
	socket = socket,
	io = {open = ie.io.open},
	log = log,
	now = function() return minetest.get_us_time() / 1e6 end,
	server_name = "Luanti " .. (minetest.get_version().string or "?") .. " tarnel_bridge",
	settings = {
		bind = set:get("tarnel_bridge.bind") or "127.0.0.1",
		port = num("port", 6670),
		citizen = (citizen and citizen ~= 0 and citizen == math.floor(citizen)) and citizen or nil,
		password = set:get("tarnel_bridge.password"),
		password_file = set:get("tarnel_bridge.password_file"),
		world = set:get("tarnel_bridge.world") or "tarnel",
		-- Only where every account needs a password can a name be taken as
		-- its user's (the hello says so, and players.lua keeps it true).
		vouches = set:get_bool("disallow_empty_password", false),
		marker_range = num("marker_range", 40),
		ground_y = num("ground_y", 0.5),
		no_fall_damage = set:get_bool("tarnel_bridge.no_fall_damage", true),
		output_limit = num("output_limit", 1048576),
		login_backoff = num("login_backoff", 2),
		login_wait = num("login_wait", 15),
		max_connections = num("max_connections", 16),
		load_sessions = num("load_sessions", 0),
		stats_interval = num("stats_interval", 0),
		-- ms; held to 0..50 whatever is set, so a step is never held long
		answer_wait = math.max(0, math.min(num("answer_wait", 5), 50)),
		board = set:get_bool("tarnel_bridge.board", true),
		standings_seconds = num("standings_seconds", 20),
	},
}
ie = nil

local function part(file) return dofile(modpath .. "/" .. file)(ctx) end

ctx.json = dofile(modpath .. "/json.lua")
ctx.net = part("net.lua")
ctx.world = part("world.lua")
ctx.avatar = part("avatar.lua")
ctx.marker = part("marker.lua")
ctx.triggers = part("triggers.lua")
ctx.players = part("players.lua")
ctx.board = part("board.lua")
part("announce.lua")
local protocol = part("protocol.lua")
local load = part("load.lua")

-- Which kind of referee is in the world, as the events it turned on show:
-- one that follows positions ("zone"), one that goes by sign-up triggers
-- alone ("registration"), or none (nil). Other mods may show what it uses.
local edition, edition_watchers = nil, {}
function ctx.edition_changed()
	local kind
	for _, bot in pairs(ctx.world.bots) do
		if bot.events[ctx.world.CODES.AvatarChange] then
			kind = kind or "zone"
		elseif bot.events[ctx.world.CODES.SignUpTrigger] then
			kind = "registration"
		end
	end
	if kind == edition then return end
	edition = kind
	log("action", "the referee in the world is now " .. (kind and "of the " .. kind .. " kind" or "gone"))
	for _, watch in ipairs(edition_watchers) do watch(kind) end
end

-- The arena builder (and any other mod) may set a trigger's text, and hear
-- which kind of referee is in the world (called at once, then on changes).
tarnel_bridge = {
	set_trigger_text = ctx.triggers.set_text,
	-- The board on the players' screens: whether one is shown (called at
	-- once, then on changes), the arena's words for coming into play, and a
	-- sound played to shooter and victim at a frag.
	on_board = ctx.board.on_active,
	set_join_hint = ctx.board.set_hint,
	set_frag_sound = ctx.board.set_frag_sound,
	on_edition = function(watch)
		edition_watchers[#edition_watchers + 1] = watch
		watch(edition)
	end,
}

function ctx.leave_world(c)
	if not c.session then return end
	ctx.avatar.remove(c)
	ctx.board.forget(c)
	ctx.world.avatar_delete(c.session)
	ctx.world.bots[c.session] = nil
	log("action", "'" .. c.name .. "' left world " .. ctx.settings.world)
	c.session = nil
	ctx.edition_changed()
end

ctx.on_open = protocol.on_open
ctx.on_line = protocol.on_line
ctx.on_bad_line = protocol.on_bad_line
ctx.on_close = function(c) ctx.leave_world(c); c.name = nil end

local S = ctx.settings
if not S.citizen or not (S.password or S.password_file) then
	log("warning", "every log-in will be refused: set tarnel_bridge.citizen and tarnel_bridge.password_file (or tarnel_bridge.password)")
end

-- The bridge's own time in each server step, for the test-only statistics.
local busy_us, steps, step_time, stats_since = 0, 0, 0, 0
local get_us = minetest.get_us_time
local faults_told = {}

minetest.register_globalstep(function(dtime)
	local t0 = get_us()
	ctx.net.hold()
	local ok, err = pcall(function()
		ctx.net.step()
		protocol.step()
		ctx.players.step()
		ctx.avatar.step()
		ctx.board.step(dtime)
		load.step(dtime)
	end)
	ctx.net.step_end()
	if not ok and not faults_told[tostring(err)] then
		faults_told[tostring(err)] = true
		log("error", "fault in the server step: " .. tostring(err))
	end
	if S.stats_interval > 0 then
		busy_us = busy_us + (get_us() - t0)
		steps = steps + 1
		step_time = step_time + dtime
		stats_since = stats_since + dtime
		if stats_since >= S.stats_interval then
			log("action", string.format("stats: steps=%d step_ms=%.2f bridge_us=%.1f share=%.3f%% sessions=%d",
				steps, step_time / steps * 1000, busy_us / steps, busy_us / 1e6 / step_time * 100, ctx.world.count()))
			busy_us, steps, step_time, stats_since = 0, 0, 0, 0
		end
	end
end)

minetest.register_on_mods_loaded(function()
	local ok, err = ctx.net.listen(S.bind, S.port)
	if ok then
		log("action", "listening on " .. S.bind .. ":" .. S.port .. " for world " .. S.world)
		load.start()
	else
		log("error", "cannot listen on " .. S.bind .. ":" .. S.port .. ": " .. tostring(err))
	end
end)

minetest.register_on_shutdown(function() ctx.net.shutdown() end)
