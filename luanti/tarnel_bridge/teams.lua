-- Team play: the teams a bot reports (the `teams` request, sent because the
-- hello asks for it), shown as each player's name tag in the team's colour.
-- The board on the players' screens shows the totals from teams.report.

return function(ctx)
local world = ctx.world
local teams = {}

-- The latest report: {teams = {{name, colour, kills, deaths}, ...},
-- team_of = {[session] = team}}, or nil while no bot reports teams.
teams.report = nil

local WHITE = "#ffffff"
local told = {}  -- name -> the colour last given its tag

local function colour_of(session)
	local r = teams.report
	local team = r and r.team_of[session]
	return team and team.colour or WHITE
end

function teams.paint(player)
	local name = player:get_player_name()
	local colour = colour_of(world.session_of(name))
	if told[name] == colour then return end
	player:set_nametag_attributes({color = colour})
	told[name] = colour
	ctx.log("action", "name tag of " .. name .. " now " .. colour)
end

local function paint_all()
	for _, player in ipairs(minetest.get_connected_players()) do teams.paint(player) end
end

local function colour(v) return type(v) == "string" and v:match("^#%x%x%x%x%x%x$") ~= nil end
local function int(v) return type(v) == "number" and v == math.floor(v) end

-- A request that names more than a few teams or a member twice is refused
-- whole; what is kept is only what was checked.
local MAX_TEAMS, MAX_MEMBERS = 16, 100000

function teams.take(m)
	if type(m.teams) ~= "table" or type(m.members) ~= "table" then return false end
	if #m.teams > MAX_TEAMS or #m.members > MAX_MEMBERS then return false end
	local list, by_name = {}, {}
	for _, t in ipairs(m.teams) do
		if type(t) ~= "table" or type(t.name) ~= "string" or not colour(t.colour)
			or not int(t.kills) or not int(t.deaths) or by_name[t.name] then return false end
		local team = {name = t.name, colour = t.colour, kills = t.kills, deaths = t.deaths}
		list[#list + 1] = team
		by_name[t.name] = team
	end
	local team_of = {}
	for _, p in ipairs(m.members) do
		if type(p) ~= "table" or not int(p.session) or not by_name[p.team] or team_of[p.session] then
			return false
		end
		team_of[p.session] = by_name[p.team]
	end
	teams.report = {teams = list, team_of = team_of}
	paint_all()
	if ctx.board then ctx.board.refresh() end
	return true
end

-- The bot that reported them left: name tags go back to white.
function teams.forget()
	if not teams.report then return end
	teams.report = nil
	paint_all()
	if ctx.board then ctx.board.refresh() end
end

minetest.register_on_joinplayer(function(player)
	if teams.report then teams.paint(player) end
end)

return teams
end
