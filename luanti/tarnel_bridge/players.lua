-- Players: arrivals, departures, positions, chat, whispers to bots and punches.

return function(ctx)
local world, S, log = ctx.world, ctx.settings, ctx.log
local players = {}

minetest.register_on_prejoinplayer(function(name)
	if world.bot_by_name(name) then return "That name belongs to a bot in this world." end
	-- An account made before empty passwords were refused has none: anyone
	-- could be it, and this world tells bots it vouches for every name.
	if S.vouches then
		local auth = minetest.get_auth_handler().get_auth(name)
		if auth and minetest.check_password_entry(name, auth.password, "") then
			return "This arena needs a password, and the account " .. name .. " has none: " ..
				"ask the arena's admin to give it one (/setpassword " .. name .. " PASSWORD)."
		end
	end
end)

minetest.register_on_joinplayer(function(player)
	local name = player:get_player_name()
	local session = world.session_of(name)
	local x, _, z = world.to_console(player:get_pos())
	world.avatar_add(session, {name = name, x = x, z = z, kind = "player"})
	ctx.marker.give(player)
end)

minetest.register_on_leaveplayer(function(player)
	world.avatar_delete(world.session_of(player:get_player_name()))
	ctx.triggers.forget(player)
end)

-- Positions are read every server step and sent when they change in
-- console units.
function players.step()
	for _, player in ipairs(minetest.get_connected_players()) do
		local name = player:get_player_name()
		local session = world.session_of(name)
		local pos = player:get_pos()
		local x, _, z = world.to_console(pos)
		world.avatar_move(session, x, z)
		ctx.triggers.check(player, session, pos)
	end
end

-- A position taken now, told to everyone if it changed and to `bot` in any
-- case (right after its teleport: what it heard before no longer counts).
function players.report(session, bot)
	local a = world.avatars[session]
	local player = a and a.kind == "player" and minetest.get_player_by_name(a.name)
	if not player then return end
	local x, _, z = world.to_console(player:get_pos())
	world.avatar_move(session, x, z, bot)
end

minetest.register_on_chat_message(function(name, message)
	local a = world.avatars[world.session_of(name)]
	if not a or not minetest.check_player_privs(name, {shout = true}) then return false end
	world.emit("Chat", {chatSession = world.session_of(name), avatarName = name, chatMessage = message, chatType = 0})
	return false
end)

-- "/msg BOTNAME text" to a bot goes to that bot only; the longest bot name
-- that starts the line wins, so names with blanks work too.
minetest.register_on_chatcommand(function(name, command, params)
	if command ~= "msg" then return false end
	local best
	for _, bot in pairs(world.bots) do
		local n = bot.name
		if params:sub(1, #n + 1) == n .. " " and (not best or #n > #best.name) then best = bot end
	end
	if not best then return false end
	if not minetest.check_player_privs(name, {shout = true}) then
		minetest.chat_send_player(name, "You don't have permission to run this command (missing privileges: shout).")
		return true
	end
	local text = params:sub(#best.name + 2)
	if text == "" then
		minetest.chat_send_player(name, "Invalid usage, see /help msg.")
		return true
	end
	world.tell(best, "Chat", {chatSession = world.session_of(name), avatarName = name, chatMessage = text, chatType = 2})
	minetest.chat_send_player(name, "Message sent.")
	return true
end)

-- A punch is a click, and paint does no harm. A click on a player may be a
-- frag: the referee's answer (its teleport) is waited for a few
-- milliseconds here, so that it lands in this server step, not the next.
local get_us = minetest.get_us_time

function ctx.player_click(hitter, clicked_session, where)
	local t0 = get_us()
	local hitter_session = world.session_of(hitter:get_player_name())
	world.click(hitter_session, clicked_session)
	if where then ctx.marker.splash(vector.add(where, {x = 0, y = 1.2, z = 0})) end
	local a = world.avatars[clicked_session]
	if S.answer_wait <= 0 or not a or a.kind ~= "player" then return end
	local listening = {}
	for _, bot in pairs(world.bots) do
		if bot.events[world.CODES.AvatarClick] then listening[#listening + 1] = bot end
	end
	if #listening == 0 then return end
	local lines = ctx.net.await(listening, S.answer_wait / 1000, t0 / 1e6)
	if S.stats_interval > 0 then
		log("action", string.format("answer wait: held_us=%d lines=%d bots=%d", get_us() - t0, lines, #listening))
	end
end

minetest.register_on_punchplayer(function(player, hitter)
	if hitter and hitter:is_player() and hitter ~= player then
		ctx.player_click(hitter, world.session_of(player:get_player_name()), player:get_pos())
	end
	return true
end)

minetest.register_on_player_hpchange(function(player, hp_change, reason)
	if hp_change < 0 and (reason.type == "punch" or (S.no_fall_damage and reason.type == "fall")) then
		return 0
	end
	return hp_change
end, true)

return players
end
