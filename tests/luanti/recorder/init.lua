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
	if not player then return end
	since = 0
	local p = player:get_pos()
	local line = string.format("%.2f %.2f %.2f %d", p.x, p.y, p.z, player:get_hp())
	if line ~= last then
		last = line
		-- The monotonic clock in microseconds, to time what this player saw.
		minetest.log("action", "TARNEL-POS " .. line .. " " .. minetest.get_us_time())
	end
end)

-- The moment this player fires, on the same clock as its positions.
minetest.register_on_item_use(function(item, pointed_thing)
	minetest.log("action", "TARNEL-USE " .. pointed_thing.type .. " " .. minetest.get_us_time())
	return false
end)
