-- Sessions, unit conversion and the delivery of events to the bots.

return function(ctx)
local json = ctx.json
local world = {}

-- Console units: 100 to a node; x grows westward (Luanti -x), z northward
-- (Luanti +z), altitude from the arena floor; yaw in tenths of a degree,
-- counter-clockwise from north, as Luanti's yaw is.
local UNITS = 100
local INT_MIN, INT_MAX = -2147483648, 2147483647

local function clamp_int(v)
	v = math.floor(v + 0.5)
	if v < INT_MIN then return INT_MIN elseif v > INT_MAX then return INT_MAX end
	return v
end

function world.to_console(pos)
	return clamp_int(-pos.x * UNITS), clamp_int((pos.y - ctx.settings.ground_y) * UNITS), clamp_int(pos.z * UNITS)
end

-- Luanti keeps nothing beyond its map's edge (31,000 nodes out), so places
-- further out are held just inside it.
local EDGE = 30900
local function on_map(v)
	if v > EDGE then return EDGE elseif v < -EDGE then return -EDGE end
	return v
end

function world.to_luanti(x, y, z)
	return vector.new(on_map(-x / UNITS), on_map(y / UNITS + ctx.settings.ground_y), on_map(z / UNITS))
end

function world.yaw_to_luanti(tenths)
	return math.rad(tenths / 10) % (2 * math.pi)
end

function world.yaw_to_console(rad)
	return clamp_int(math.deg(rad) * 10) % 3600
end

-- One number per name, players and bots alike. The numbers are kept in the
-- world's folder, a line as each is given, so that after a restart (even a
-- killed server) everyone comes back under the number the bot knows.
local by_name = {}
local next_session = 1000
local SESSIONS_FILE = minetest.get_worldpath() .. "/tarnel_sessions.txt"

do
	local f = io.open(SESSIONS_FILE, "r")
	if f then
		for line in f:lines() do
			local s, key = line:match("^(%d+) (.+)$")
			s = tonumber(s)
			if s and not by_name[key] then
				by_name[key] = s
				if s >= next_session then next_session = s + 1 end
			end
		end
		f:close()
	end
end

function world.session_of(name)
	local key = name:lower()
	local s = by_name[key]
	if not s then
		s = next_session
		next_session = next_session + 1
		by_name[key] = s
		local f = io.open(SESSIONS_FILE, "a")
		if f then
			f:write(s, " ", key, "\n")
			f:close()
		else
			ctx.log("warning", "cannot write " .. SESSIONS_FILE .. ": session numbers last only this run")
		end
	end
	return s
end

-- Avatars present: session -> {name=, x=, z=, kind="player"|"bot"|"load"}
world.avatars = {}

-- Bots that have entered the world: session -> bot
world.bots = {}

local CODES = {AvatarAdd = 0, AvatarChange = 1, AvatarDelete = 2, Chat = 6, AvatarClick = 18,
	ConsoleMessage = 20, SignUpTrigger = 29, SafeAreaTrigger = 38}
world.CODES = CODES

local KEYS = {
	AvatarAdd = {"avatarSession", "avatarName", "avatarX", "avatarZ", "teleports"},
	AvatarChange = {"avatarSession", "avatarName", "avatarX", "avatarZ", "teleports"},
	AvatarDelete = {"avatarSession", "avatarName"},
	Chat = {"chatSession", "avatarName", "chatMessage", "chatType"},
	AvatarClick = {"avatarSession", "clickedSession"},
	ConsoleMessage = {"consoleMessage", "consoleRed", "consoleGreen", "consoleBlue", "consoleBold", "consoleItalic"},
	SignUpTrigger = {"avatarSession", "avatarName", "signUpText"},
	SafeAreaTrigger = {"avatarSession", "avatarName", "safeAreaText"},
}

-- Each event's line is its fixed head and members; every value is an
-- integer, a text or a flag.
local esc = json.escape_string
local HEADS = {}
for name, keys in pairs(KEYS) do
	local parts = {}
	for k, key in ipairs(keys) do parts[k] = "," .. esc(key) .. ":" end
	HEADS[name] = {'{"type":"event","event":' .. esc(name), parts}
end

local function encode(name, attrs)
	local head = HEADS[name]
	local out = {head[1]}
	for k, key in ipairs(KEYS[name]) do
		local v = attrs[key]
		local t = type(v)
		out[#out + 1] = head[2][k]
		if t == "string" then out[#out + 1] = esc(v)
		elseif t == "number" then out[#out + 1] = string.format("%d", v)
		else out[#out + 1] = v and "true" or "false" end
	end
	out[#out + 1] = "}"
	return table.concat(out)
end

-- No line is longer than the protocol's limit: a text that would make one
-- (a bot's long say, told to the others) goes as several events, each with
-- a piece, cut as the bot cuts its own: after the last ", " that fits, else
-- at the last space, else between two code points; the space at a cut is
-- not sent. Other members are short by nature.
local MAX_LINE = ctx.net.MAX_LINE
local TEXT = {Chat = "chatMessage", ConsoleMessage = "consoleMessage",
	SignUpTrigger = "signUpText", SafeAreaTrigger = "safeAreaText"}

-- Bytes of the character at i as written, and its length in the text.
local utf8_len = json.utf8_len
local function written(s, i)
	local c = s:byte(i)
	if c == 34 or c == 92 then return 2, 1 end
	if c < 32 or c == 127 then return 6, 1 end
	if c < 128 then return 1, 1 end
	local n = utf8_len(s, i)
	if n then return n, n end
	return 3, 1 -- written as U+FFFD
end

local function pieces(name, attrs, line)
	local key = TEXT[name]
	local text = key and attrs[key]
	if not text then
		ctx.log("warning", "an event " .. name .. " too long for one line was not sent")
		return {}
	end
	-- What the text may take, its quotes aside.
	local room = MAX_LINE - (#line - #esc(text)) - 2
	if room < 6 then
		ctx.log("warning", "an event " .. name .. " too long for one line was not sent")
		return {}
	end
	local out, copy = {}, {}
	for k, v in pairs(attrs) do copy[k] = v end
	local i, len = 1, #text
	while i <= len do
		local j, used, comma, space = i, 0, nil, nil
		while j <= len do
			local w, n = written(text, j)
			if used + w > room then break end
			local c = text:byte(j)
			if c == 32 then
				space = j
				if j > i and text:byte(j - 1) == 44 then comma = j end
			end
			used, j = used + w, j + n
		end
		local stop, next_i = j - 1, j
		if j <= len then
			local cut = comma or space
			if cut and cut > i then stop, next_i = cut - 1, cut + 1 end
		end
		copy[key] = text:sub(i, stop)
		out[#out + 1] = encode(name, copy)
		i = next_i
	end
	return out
end

local function send_event(bot, name, attrs, line)
	if #line <= MAX_LINE then
		ctx.net.send(bot, line)
	else
		for _, piece in ipairs(pieces(name, attrs, line)) do ctx.net.send(bot, piece) end
	end
end

-- Sends the event to one bot, if it turned that code on.
function world.tell(bot, name, attrs)
	if bot.events[CODES[name]] then send_event(bot, name, attrs, encode(name, attrs)) end
end

-- Sends the event to every bot that turned its code on, but the one whose
-- own avatar the event is about (a bot does not hear itself).
function world.emit(name, attrs, except_session)
	local line
	local code = CODES[name]
	for session, bot in pairs(world.bots) do
		if session ~= except_session and bot.events[code] then
			line = line or encode(name, attrs)
			send_event(bot, name, attrs, line)
		end
	end
end

-- A position report: each bot hears it with the number of its own teleports
-- of that avatar answered before the position was taken.
local function position_attrs(session, a)
	return {avatarSession = session, avatarName = a.name, avatarX = a.x, avatarZ = a.z, teleports = 0}
end

local function tell_position(bot, name, session, attrs)
	attrs.teleports = bot.teleports[session] or 0
	world.tell(bot, name, attrs)
end

local function emit_position(name, session, a)
	local code = CODES[name]
	local attrs, plain, counted
	for s, bot in pairs(world.bots) do
		if s ~= session and bot.events[code] then
			attrs = attrs or position_attrs(session, a)
			local n = bot.teleports[session]
			local line
			if not n then
				-- Most bots never teleported this avatar: they share one line.
				plain = plain or encode(name, attrs)
				line = plain
			else
				counted = counted or {}
				if not counted[n] then
					attrs.teleports = n
					counted[n] = encode(name, attrs)
					attrs.teleports = 0
				end
				line = counted[n]
			end
			ctx.net.send(bot, line)
		end
	end
end

function world.avatar_add(session, a)
	world.avatars[session] = a
	emit_position("AvatarAdd", session, a)
end

-- `also`, a bot, hears the position even when it is unchanged.
function world.avatar_move(session, x, z, also)
	local a = world.avatars[session]
	if not a then return end
	if a.x == x and a.z == z then
		if also and also.session and also.session ~= session then
			tell_position(also, "AvatarChange", session, position_attrs(session, a))
		end
		return
	end
	a.x, a.z = x, z
	emit_position("AvatarChange", session, a)
end

function world.avatar_delete(session)
	local a = world.avatars[session]
	if not a then return end
	world.avatars[session] = nil
	world.emit("AvatarDelete", {avatarSession = session, avatarName = a.name}, session)
end

-- A bot that turns on arrivals learns who is already there.
function world.tell_present(bot)
	for session, a in pairs(world.avatars) do
		if session ~= bot.session then tell_position(bot, "AvatarAdd", session, position_attrs(session, a)) end
	end
end

function world.click(clicker, clicked)
	world.emit("AvatarClick", {avatarSession = clicker, clickedSession = clicked})
end

function world.count()
	local n = 0
	for _ in pairs(world.avatars) do n = n + 1 end
	return n
end

function world.bot_by_name(name)
	local key = name:lower()
	for _, bot in pairs(world.bots) do
		if bot.name:lower() == key then return bot end
	end
end

-- Texts going into Luanti's chat: no control characters (they would start
-- colour escapes or split the line).
function world.plain(text)
	return (text:gsub("[%z\1-\31\127]", " "))
end

return world
end
