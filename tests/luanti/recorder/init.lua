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

-- The label of the nearest sign-up trigger within a few nodes, as the
-- player sees it when pointing there.
local label, label_since = nil, 0
minetest.register_globalstep(function(dtime)
	label_since = label_since + dtime
	local player = minetest.localplayer
	if label_since < 0.5 or not player then return end
	label_since = 0
	local p = vector.round(player:get_pos())
	local found = minetest.find_nodes_in_area(vector.subtract(p, 5), vector.add(p, 5), {"tarnel_bridge:signup"})
	if not found or #found == 0 then return end
	table.sort(found, function(a, b) return vector.distance(a, p) < vector.distance(b, p) end)
	local text = minetest.get_meta(found[1]):get_string("infotext")
	if text ~= label then
		label = text
		minetest.log("action", "TARNEL-LABEL " .. text)
	end
end)
