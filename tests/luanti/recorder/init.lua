-- Client-side recorder for the tests: every chat line this client is shown,
-- its own position when it changes, and its hit points, into the client's log.
minetest.register_on_receiving_chat_message(function(message)
	minetest.log("action", "TARNEL-CHAT " .. minetest.strip_colors(message):gsub("\n", "\\n"))
	return false
end)

local last, since = "", 0
minetest.register_globalstep(function(dtime)
	since = since + dtime
	local player = minetest.localplayer
	if not player or since < 0.02 then return end
	since = 0
	local p = player:get_pos()
	local line = string.format("%.2f %.2f %.2f %d", p.x, p.y, p.z, player:get_hp())
	if line ~= last then
		last = line
		minetest.log("action", "TARNEL-POS " .. line)
	end
end)
