-- The universe protocol, version 1, for each connection: hellos, requests
-- and replies. A connection becomes a bot by logging in and entering.

return function(ctx)
local json, net, world, log, now = ctx.json, ctx.net, ctx.world, ctx.log, ctx.now
local S = ctx.settings

local VERSION = 1
local MAX_BAD_LINES = 64
local HELLO_WAIT = 10
local INT_MIN, INT_MAX = -2147483648, 2147483647

local RC = {done = 0, bad = 10, unknown = 11, order = 12, refused = 20, no_password = 21,
	too_soon = 22, name_in_use = 23, no_world = 30, no_session = 40}

local function int(v)
	if type(v) ~= "number" or v ~= v or v ~= math.floor(v) or v < INT_MIN or v > INT_MAX then return nil end
	return v
end

local function send(c, obj, keys) net.send(c, json.encode_object(obj, keys)) end

local function reply(c, id, rc, session)
	if session then
		send(c, {type = "reply", id = id, rc = rc, session = session}, {"type", "id", "rc", "session"})
	else
		send(c, {type = "reply", id = id, rc = rc}, {"type", "id", "rc"})
	end
end

-- The owner's password: from the setting, or the first line of the owner's file
-- (read at each try, so it can be changed without a restart).
local function owner_password()
	if S.password_file and S.password_file ~= "" then
		local f = ctx.io.open(S.password_file, "r")
		if not f then return nil, "its password file " .. S.password_file .. " cannot be read" end
		local line = f:read("*l") or ""
		f:close()
		line = line:gsub("\r$", "")
		if line == "" then return nil, "its password file " .. S.password_file .. " is empty" end
		return line
	end
	if S.password and S.password ~= "" then return S.password end
	return nil, "tarnel_bridge.password (or tarnel_bridge.password_file) is not set"
end

local function same_secret(a, b)
	-- Compare digests so the time taken says nothing about the secret.
	return minetest.sha1(a) == minetest.sha1(b)
end

local function valid_name(name)
	return #name >= 1 and #name <= 40 and not name:find("[%z\1-\31\127]") and not name:find("^%s") and not name:find("%s$")
end

local function name_in_use(name, c)
	local key = name:lower()
	for other in pairs(net.conns) do
		if other ~= c and other.name and other.name:lower() == key then return true end
	end
	for _, p in ipairs(minetest.get_connected_players()) do
		if p:get_player_name():lower() == key then return true end
	end
	return false
end

local ops = {}

function ops.login(c, m)
	local citizen = int(m.citizen)
	if not citizen or type(m.password) ~= "string" or type(m.name) ~= "string" or type(m.application) ~= "string" then
		return RC.bad
	end
	local who = "citizen " .. citizen .. " as '" .. m.name .. "' from " .. c.peer
	if c.session then return RC.order end
	local password, why = owner_password()
	if not password or not S.citizen then
		log("warning", "log-in refused for " .. who .. ": the server owner has set no " ..
			(password and "citizen number (tarnel_bridge.citizen)" or "password: " .. why))
		return RC.no_password
	end
	-- Refusals wait longer after each failure in a row, on the connection
	-- that failed only: a wrong try elsewhere never holds up the owner.
	local t = now()
	if t < c.retry_at then
		log("action", string.format("log-in refused for %s: too soon after a failed try (%.1f s to wait)", who, c.retry_at - t))
		return RC.too_soon
	end
	if citizen ~= S.citizen or not same_secret(m.password, password) then
		c.failures = c.failures + 1
		local wait = math.min(S.login_backoff * 2 ^ (c.failures - 1), 60)
		c.retry_at = t + wait
		log("warning", string.format("log-in refused for %s: wrong citizen number or password; the next try waits %g s", who, wait))
		return RC.refused
	end
	if not valid_name(m.name) then
		log("action", "log-in refused for " .. who .. ": not a usable name")
		return RC.bad
	end
	if name_in_use(m.name, c) then
		log("action", "log-in refused for " .. who .. ": the name is in use")
		return RC.name_in_use
	end
	c.name, c.citizen, c.application = m.name, citizen, m.application
	log("action", "logged in " .. who)
	return RC.done
end

function ops.enter(c, m)
	if type(m.world) ~= "string" then return RC.bad end
	if not c.name then return RC.order end
	if m.world ~= S.world then return RC.no_world end
	if c.session then return RC.done, c.session end
	c.session = world.session_of(c.name)
	c.events = c.events or {}
	world.bots[c.session] = c
	log("action", "'" .. c.name .. "' entered world " .. S.world .. " as session " .. c.session)
	if c.events[0] then world.tell_present(c) end
	ctx.edition_changed()
	return RC.done, c.session
end

function ops.state(c, m)
	local x, y, z, yaw, avatar = int(m.x), int(m.y), int(m.z), int(m.yaw), int(m.avatar)
	if not (x and y and z and yaw and avatar) then return RC.bad end
	if not c.session then return RC.order end
	ctx.avatar.place(c, x, y, z, yaw, avatar)
	return RC.done
end

function ops.say(c, m)
	if type(m.text) ~= "string" then return RC.bad end
	if not c.session then return RC.order end
	local text = world.plain(m.text)
	minetest.chat_send_all(minetest.format_chat_message(c.name, text))
	log("action", "CHAT: <" .. c.name .. "> " .. text)
	world.emit("Chat", {chatSession = c.session, avatarName = c.name, chatMessage = m.text, chatType = 0}, c.session)
	return RC.done
end

function ops.whisper(c, m)
	local session = int(m.session)
	if not session or type(m.text) ~= "string" then return RC.bad end
	if not c.session then return RC.order end
	local a = world.avatars[session]
	local bot = world.bots[session]
	if bot then
		world.tell(bot, "Chat", {chatSession = c.session, avatarName = c.name, chatMessage = m.text, chatType = 2})
		return RC.done
	end
	if not a or a.kind ~= "player" then return RC.no_session end
	minetest.chat_send_player(a.name, "DM from " .. c.name .. ": " .. world.plain(m.text))
	return RC.done
end

-- Every teleport request for a session is counted, answered well or not,
-- and the avatar's position is taken afresh right after its answer: each
-- report carries the count of the teleports answered before its position
-- was taken, so the bot can tell a report from before its teleport.
local function teleport(c, m, session)
	local x, y, z, yaw = int(m.x), int(m.y), int(m.z), int(m.yaw)
	if not (session and x and y and z and yaw) or type(m.world) ~= "string" or type(m.warp) ~= "boolean" then
		return RC.bad
	end
	if not c.session then return RC.order end
	if m.world ~= "" and m.world ~= S.world then return RC.no_world end
	local a = world.avatars[session]
	local player = a and a.kind == "player" and minetest.get_player_by_name(a.name)
	if not player then return RC.no_session end
	player:set_pos(world.to_luanti(x, y, z))
	ctx.triggers.jumped(player)
	player:set_look_horizontal(world.yaw_to_luanti(yaw))
	return RC.done
end

-- Sessions one connection may teleport before it logs in (it may do none
-- of it): the counts are kept for its whole life, so they are bounded.
local MAX_COUNTED_UNLOGGED = 64

function ops.teleport(c, m)
	local session = int(m.session)
	local rc = teleport(c, m, session)
	if not session then return rc end
	if not c.teleports[session] and not c.name then
		c.counted = (c.counted or 0) + 1
		if c.counted > MAX_COUNTED_UNLOGGED then
			net.close(c, "teleport requests for too many sessions before its log-in")
			return rc
		end
	end
	c.teleports[session] = math.min((c.teleports[session] or 0) + 1, INT_MAX)
	return rc, nil, function() ctx.players.report(session, c) end
end

function ops.events(c, m)
	local code = int(m.code)
	if not code then return RC.bad end
	if not c.name then return RC.order end
	c.events = c.events or {}
	local was_on = c.events[code]
	c.events[code] = true
	if code == 0 and not was_on and c.session then world.tell_present(c) end
	if c.session then ctx.edition_changed() end
	return RC.done
end

function ops.callback(c, m)
	if not int(m.code) then return RC.bad end
	if not c.name then return RC.order end
	return RC.done
end

-- The board drawn on the players' screens, asked for in our hello.
function ops.board(c, m)
	if not c.session then return RC.order end
	if not ctx.board.update(c, m) then return RC.bad end
	return RC.done
end

function ops.exit(c)
	if not c.name then return RC.order end
	ctx.leave_world(c)
	return RC.done
end

local P = {}

function P.on_open(c)
	c.events = {}
	c.failures, c.retry_at = 0, 0
	-- session -> teleport requests for it answered on this connection
	c.teleports = {}
end

function P.on_bad_line(c)
	c.bad_lines = c.bad_lines + 1
	if c.bad_lines == 1 then log("action", "dropped an unreadable line from " .. c.peer) end
	if c.bad_lines > MAX_BAD_LINES then net.close(c, "too many unreadable lines") end
end

local function hello(c)
	local m = {type = "hello", protocol = "tarnel-universe", version = VERSION, server = ctx.server_name}
	local keys = {"type", "protocol", "version", "server"}
	-- Asks the bot for the match, to draw on the players' screens.
	-- Answers for its names only on a server that refuses empty passwords.
	if S.vouches then m.vouchesForNames, keys[#keys + 1] = true, "vouchesForNames" end
	if S.board then m.board, keys[#keys + 1] = true, "board" end
	send(c, m, keys)
end

function P.on_line(c, line)
	local m = json.decode(line)
	local t = type(m) == "table" and m.type
	if t == "ping" then return end
	if not c.hello then
		-- Only a ping may come before the hellos: anything else is a peer
		-- that does not speak this protocol.
		if t ~= "hello" then
			local known = t == "request" or t == "reply" or t == "event"
			return net.close(c, known and "it sent '" .. t .. "' before its hello"
				or "it sent an unreadable line before its hello")
		end
		if m.protocol ~= "tarnel-universe" then return net.close(c, "its hello is of another protocol") end
		if not int(m.version) then return net.close(c, "its hello has no version") end
		hello(c)
		if m.version ~= VERSION then
			return net.close(c, "it speaks protocol version " .. m.version)
		end
		c.hello = true
		return
	end
	-- A second hello, and replies or events from a bot, mean nothing here.
	if t ~= "request" then return P.on_bad_line(c) end
	c.asked = true
	local id = int(m.id)
	if not id or id <= 0 then return P.on_bad_line(c) end
	if type(m.op) ~= "string" then
		P.on_bad_line(c)
		return reply(c, id, RC.bad)
	end
	local op = ops[m.op]
	if not op then return reply(c, id, RC.unknown) end
	local rc, session, after = op(c, m)
	if rc == RC.bad then P.on_bad_line(c) end
	if not c.closed then
		reply(c, id, rc, session)
		if after then after() end
	end
end

-- Connections that never say hello, or never log in, are not kept.
function P.step()
	local t = now()
	for c in pairs(net.conns) do
		if not c.hello and t - c.opened > HELLO_WAIT then
			net.close(c, "no hello")
		elseif not c.name and t - c.opened > S.login_wait then
			net.close(c, "not logged in within " .. S.login_wait .. " s")
		end
	end
end

return P
end
