-- Test only: every player's HUD text elements, read back from the server
-- with hud_get, written to tarnel_hud.json in the world's folder when they change.
local path = minetest.get_worldpath() .. "/tarnel_hud.json"
local last, since = "", 0

minetest.register_globalstep(function(dtime)
	since = since + dtime
	if since < 0.2 then return end
	since = 0
	local out = {}
	for _, player in ipairs(minetest.get_connected_players()) do
		local texts = {}
		for id = 0, 127 do
			local def = player:hud_get(id)
			if def and (def.type or def.hud_elem_type) == "text" and def.text ~= "" then texts[#texts + 1] = def.text end
		end
		table.sort(texts)
		out[player:get_player_name()] = texts
	end
	local text = minetest.write_json(out) or "{}"
	if text == last then return end
	last = text
	local f = io.open(path .. ".new", "w")
	if not f then return end
	f:write(text)
	f:close()
	os.rename(path .. ".new", path)
end)
