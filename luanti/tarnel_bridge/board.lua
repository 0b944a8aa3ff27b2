-- The board a bot sends (its `board` requests), drawn on every player's
-- screen with HUD elements: the match's phase and limit, the leaders and the
-- player's own row, what to do to come into play, a mark at a frag and the
-- final standings. Each player's elements change only where their text does.

return function(ctx)
local log, now = ctx.log, ctx.now
local S = ctx.settings
local board = {}

local INT_MIN, INT_MAX = -2147483648, 2147483647
local MAX_ROWS = 100000        -- players' rows one board keeps
local MAX_LIST = 16            -- leaders or standings in one request
local NAME_CHARS = 40
local TEXT_CHARS = 160
local MARK_SECONDS = 2.5

-- The board's state, from the one bot that sends it (the last to have).
local owner
local status, top, standings, rows, row_count = nil, {}, {}, {}, 0
local standings_until = 0
local starting_at
local marks = {}               -- player name -> {text, colour, until}
local hint                     -- the arena's own words for coming into play
local frag_sound
local dirty = false
local huds = {}                -- player name -> {element -> {id, text}}
local active_watchers = {}

local function int(v)
	if type(v) ~= "number" or v ~= v or v ~= math.floor(v) or v < INT_MIN or v > INT_MAX then return nil end
	return v
end

local function opt_int(v)
	if v == nil or v == ctx.json.null then return -1 end
	return int(v)
end

-- A name as the board shows it: the bot sends the display form; a colour
-- escape or line break that came anyway is shown as text, not obeyed.
local function plain(s, chars)
	chars = chars or NAME_CHARS
	s = s:gsub("[%z\1-\31\127]", "?")
	local out, n = {}, 0
	for ch in s:gmatch("[%z\1-\127\194-\244][\128-\191]*") do
		n = n + 1
		if n > chars then out[#out + 1] = "..." break end
		out[#out + 1] = ch
	end
	return table.concat(out)
end

local function entry(e)
	if type(e) ~= "table" then return nil end
	local session, kills, deaths = int(e.session), int(e.kills), int(e.deaths)
	if not (session and kills and deaths) or type(e.name) ~= "string" or type(e.kvd) ~= "string"
		or type(e.inPlay) ~= "boolean" then
		return nil
	end
	return {session = session, name = plain(e.name), kills = kills, deaths = deaths,
		kvd = plain(e.kvd), in_play = e.inPlay}
end

local function entries(list, limit)
	if type(list) ~= "table" or #list > limit then return nil end
	local out = {}
	for i, e in ipairs(list) do
		out[i] = entry(e)
		if not out[i] then return nil end
	end
	return out
end

local function read_status(s)
	if type(s) ~= "table" or type(s.phase) ~= "string" or type(s.join) ~= "string" then return nil end
	local out = {phase = s.phase, join = plain(s.join, TEXT_CHARS)}
	for _, key in ipairs({"startsInMs", "fragLimit", "timeLimit", "fragsLeft", "minutesLeft"}) do
		out[key] = opt_int(s[key])
		if not out[key] then return nil end
	end
	return out
end

local function tell_active()
	for _, watch in ipairs(active_watchers) do watch(owner ~= nil) end
end

-- One `board` request: everything is read before anything is applied, so a
-- request with a bad member changes nothing.
function board.update(c, m)
	local new_status = m.status ~= nil and read_status(m.status)
	if m.status ~= nil and not new_status then return false end
	local new_top = m.top ~= nil and entries(m.top, MAX_LIST)
	if m.top ~= nil and not new_top then return false end
	local new_standings = m.standings ~= nil and entries(m.standings, MAX_LIST)
	if m.standings ~= nil and not new_standings then return false end
	local new_rows = m.rows ~= nil and entries(m.rows, 65536)
	if m.rows ~= nil and not new_rows then return false end
	if m.reset ~= nil and type(m.reset) ~= "boolean" then return false end
	local fresh = 0
	for _, e in ipairs(new_rows or {}) do
		if m.reset or owner ~= c or not rows[e.session] then fresh = fresh + 1 end
	end
	if (m.reset or owner ~= c) and fresh > MAX_ROWS or fresh + row_count > MAX_ROWS then return false end
	local removed, frags = {}, {}
	if m.removed ~= nil then
		if type(m.removed) ~= "table" then return false end
		for i, s in ipairs(m.removed) do
			removed[i] = int(s)
			if not removed[i] then return false end
		end
	end
	if m.frags ~= nil then
		if type(m.frags) ~= "table" or #m.frags > 64 then return false end
		for i, f in ipairs(m.frags) do
			if type(f) ~= "table" or not int(f[1]) or not int(f[2]) then return false end
			frags[i] = {f[1], f[2]}
		end
	end

	if owner ~= c or m.reset then
		local was = owner
		owner = c
		if m.reset or was ~= c then rows, row_count = {}, 0 end
		if was ~= c then status, top, standings = nil, {}, {} ; tell_active() end
	end
	if new_status then
		if new_status.phase == "starting" and new_status.startsInMs >= 0 then
			starting_at = now() + new_status.startsInMs / 1000
		end
		status = new_status
	end
	if new_top then top = new_top end
	if new_standings then
		standings = new_standings
		standings_until = now() + S.standings_seconds
	end
	for _, e in ipairs(new_rows or {}) do
		if not rows[e.session] then row_count = row_count + 1 end
		rows[e.session] = e
	end
	for _, s in ipairs(removed) do
		if rows[s] then rows[s], row_count = nil, row_count - 1 end
	end
	for _, f in ipairs(frags) do board.mark_frag(f[1], f[2]) end
	dirty = true
	return true
end

local function name_of(session)
	local a = ctx.world.avatars[session]
	return a and a.kind == "player" and a.name
end

function board.mark_frag(shooter, victim)
	local until_t = now() + MARK_SECONDS
	local victim_row, shooter_row = rows[victim], rows[shooter]
	local s, v = name_of(shooter), name_of(victim)
	if s then
		marks[s] = {text = "You fragged " .. (victim_row and victim_row.name or v or "?"), colour = 0xFFD040, until_t = until_t}
		if frag_sound then minetest.sound_play(frag_sound, {to_player = s, gain = 0.8}, true) end
	end
	if v then
		marks[v] = {text = "Fragged by " .. (shooter_row and shooter_row.name or s or "?"), colour = 0xFF5050, until_t = until_t}
		if frag_sound then minetest.sound_play(frag_sound, {to_player = v, gain = 0.8}, true) end
	end
end

-- The bot that sent the board is gone: so is the board, from every screen.
function board.forget(c)
	if owner ~= c then return end
	owner, status, top, standings, rows, row_count, marks = nil, nil, {}, {}, {}, 0, {}
	dirty = true
	tell_active()
end

-- Texts --------------------------------------------------------------------

local PHASES = {waiting = "Waiting for the match", live = "Live", paused = "Paused", over = "Match over"}

local function phase_text()
	if status.phase == "starting" then
		local left = math.max(1, math.ceil((starting_at or now()) - now()))
		return "Starting in " .. left .. "..."
	end
	return PHASES[status.phase] or status.phase
end

local function limit_text()
	if status.fragLimit >= 0 then
		local t = "Frag limit " .. status.fragLimit
		if status.fragsLeft >= 0 then t = t .. ": " .. status.fragsLeft .. (status.fragsLeft == 1 and " frag" or " frags") .. " to go" end
		return t
	elseif status.timeLimit >= 0 then
		local t = "Time limit " .. status.timeLimit .. " min"
		if status.minutesLeft >= 0 then t = t .. ": " .. status.minutesLeft .. " min left" end
		return t
	end
	return status.phase ~= "waiting" and "No frag limit" or ""
end

local function width(s) return select(2, s:gsub("[^\128-\191]", "")) end

-- A cell of a table in the mono font: cut or filled to its width, so every
-- line of a block is as wide as the others and the columns line up however
-- the block is aligned.
local function pad(s, w)
	local n = width(s)
	if n > w then
		local out, k = {}, 0
		for ch in s:gmatch("[%z\1-\127\194-\244][\128-\191]*") do
			k = k + 1
			if k == w then break end
			out[k] = ch
		end
		return table.concat(out) .. "\226\128\166"
	end
	return s .. string.rep(" ", w - n)
end

local function kvd(text)
	local n = tonumber(text)
	return n and string.format("%.2f", n) or pad(text, 5)
end

local NAME_WIDTH = 12
local ROW = "%-3s%s %3s %3s %5s  %-4s"
local HEADER = string.format(ROW, "", pad("Player", NAME_WIDTH), "K", "D", "KVD", "Play")

local function row_line(place, e)
	return string.format(ROW, place, pad(e.name, NAME_WIDTH), e.kills, e.deaths, kvd(e.kvd),
		e.in_play and "in" or "out")
end

local function board_text(session)
	local lines, mine = {HEADER}, false
	for i, e in ipairs(top) do
		local own = e.session == session
		mine = mine or own
		lines[#lines + 1] = row_line((own and ">" or " ") .. i, own and rows[session] or e)
	end
	local own = rows[session]
	if own and not mine then
		lines[#lines + 1] = string.format("%-" .. #HEADER .. "s", "   ...")
		lines[#lines + 1] = row_line(">", own)
	end
	return table.concat(lines, "\n")
end

local function hint_text(session)
	if status.phase == "over" then return "" end
	local own = rows[session]
	if own and own.in_play then return "You are in play" end
	return "Not in play: " .. (hint or status.join)
end

local function standings_text()
	if #standings == 0 or now() > standings_until then return "" end
	local lines = {}
	for i, e in ipairs(standings) do
		lines[#lines + 1] = string.format("%2d. %s %3d kills %3d deaths", i, pad(e.name, NAME_WIDTH), e.kills, e.deaths)
	end
	local title = "Final standings"
	local left = math.floor((#lines[1] - #title) / 2)
	table.insert(lines, 1, string.rep(" ", left) .. title .. string.rep(" ", #lines[1] - #title - left))
	return table.concat(lines, "\n")
end

-- Drawing ------------------------------------------------------------------

local ELEMENTS = {
	-- On the right, below where the chat's lines end.
	title = {position = {x = 1, y = 0.28}, offset = {x = -12, y = 0}, alignment = {x = -1, y = 1}, number = 0xFFFFFF},
	rows = {position = {x = 1, y = 0.28}, offset = {x = -12, y = 24}, alignment = {x = -1, y = 1}, number = 0xE8E8E8, style = 4},
	hint = {position = {x = 0.5, y = 1}, offset = {x = 0, y = -110}, alignment = {x = 0, y = -1}, number = 0xFFFF80},
	mark = {position = {x = 0.5, y = 0.5}, offset = {x = 0, y = 36}, alignment = {x = 0, y = 1}, number = 0xFFFFFF, size = {x = 2, y = 0}},
	-- In the rows' place while they are shown.
	standings = {position = {x = 0.5, y = 0.28}, offset = {x = 0, y = 24}, alignment = {x = 0, y = 1}, number = 0xFFFFFF, style = 4},
	-- room for team totals, below the player's rows
}

local function set_text(player, mine, element, text, colour)
	local h = mine[element]
	if h and h.text == text and h.colour == colour then return end
	if text == "" then
		if h then player:hud_remove(h.id) end
		mine[element] = nil
		return
	end
	if h then
		if h.text ~= text then player:hud_change(h.id, "text", text) end
		if h.colour ~= colour then player:hud_change(h.id, "number", colour) end
		h.text, h.colour = text, colour
		return
	end
	local def = ELEMENTS[element]
	local id = player:hud_add({hud_elem_type = "text", position = def.position, offset = def.offset,
		alignment = def.alignment, number = colour or def.number, text = text, scale = {x = 100, y = 100},
		size = def.size, style = def.style, z_index = 10})
	if id then mine[element] = {id = id, text = text, colour = colour} end
end

local function draw(player, t)
	local name = player:get_player_name()
	local mine = huds[name]
	if not mine then mine = {}; huds[name] = mine end
	if not status then
		for element in pairs(ELEMENTS) do set_text(player, mine, element, "") end
		return
	end
	local session = ctx.world.session_of(name)
	local title = phase_text()
	local limit = limit_text()
	if limit ~= "" then title = title .. "  |  " .. limit end
	set_text(player, mine, "title", title)
	local final = standings_text()
	set_text(player, mine, "rows", final == "" and board_text(session) or "")
	set_text(player, mine, "hint", hint_text(session))
	local m = marks[name]
	if m and t > m.until_t then marks[name], m = nil, nil end
	set_text(player, mine, "mark", m and m.text or "", m and m.colour)
	set_text(player, mine, "standings", final)
end

-- What changes with time alone: the count-down, a mark running out, the
-- standings put away.
local function ticking(t)
	if not status then return false end
	if status.phase == "starting" then return true end
	if next(marks) then return true end
	return #standings > 0 and t <= standings_until + 1
end

local since = 0
function board.step(dtime)
	since = since + dtime
	local t = now()
	if not dirty and not (ticking(t) and since >= 0.2) then return end
	dirty, since = false, 0
	for _, player in ipairs(minetest.get_connected_players()) do draw(player, t) end
end

minetest.register_on_joinplayer(function(player)
	-- Told at once: the board as it stands.
	huds[player:get_player_name()] = {}
	draw(player, now())
end)

minetest.register_on_leaveplayer(function(player)
	local name = player:get_player_name()
	huds[name], marks[name] = nil, nil
end)

-- The arena's own words for coming into play (its ring's label), shown to
-- players who are not in play instead of the bot's; nil gives them back.
function board.set_hint(text)
	hint = type(text) == "string" and text ~= "" and plain(text, TEXT_CHARS) or nil
	dirty = true
end

function board.set_frag_sound(name) frag_sound = type(name) == "string" and name ~= "" and name or nil end

-- Other mods hear whether a board is on the players' screens.
function board.on_active(watch)
	active_watchers[#active_watchers + 1] = watch
	watch(owner ~= nil)
end

function board.texts(name)
	local out = {}
	for element, h in pairs(huds[name] or {}) do out[element] = h.text end
	return out
end

return board
end
