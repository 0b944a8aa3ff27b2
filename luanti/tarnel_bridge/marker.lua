-- The paintball marker: a long-reach "hand" whose shot is a click, and the
-- paint splash where it lands.

return function(ctx)
local world, S = ctx.world, ctx.settings
local marker = {}

local ITEM = "tarnel_bridge:marker"
local COLOURS = {"#ff3030", "#30c0ff", "#ffe030", "#40ff40", "#ff40ff"}

function marker.splash(pos, colour)
	colour = colour or COLOURS[math.random(#COLOURS)]
	local tex = "tarnel_bridge_paint.png^[multiply:" .. colour
	minetest.add_particlespawner({
		amount = 24, time = 0.1,
		minpos = vector.subtract(pos, 0.1), maxpos = vector.add(pos, 0.1),
		minvel = {x = -2, y = -1, z = -2}, maxvel = {x = 2, y = 2.5, z = 2},
		minacc = {x = 0, y = -9, z = 0}, maxacc = {x = 0, y = -9, z = 0},
		minexptime = 0.4, maxexptime = 0.9, minsize = 1, maxsize = 2.5,
		collisiondetection = true, collision_removal = true, texture = tex,
	})
	minetest.add_particle({pos = pos, expirationtime = 1.5, size = 6, texture = tex})
end

-- Where a shot from this player's eye along its look meets something.
local function landing(user, range)
	local eye = vector.add(user:get_pos(), {x = 0, y = user:get_properties().eye_height or 1.47, z = 0})
	local to = vector.add(eye, vector.multiply(user:get_look_dir(), range))
	for hit in minetest.raycast(eye, to, true, false) do
		if hit.type ~= "object" or hit.ref ~= user then return hit end
	end
end

minetest.register_tool(ITEM, {
	description = "Paintball marker",
	inventory_image = "tarnel_bridge_marker.png",
	wield_image = "tarnel_bridge_marker.png",
	range = S.marker_range,
	stack_max = 1,
	tool_capabilities = {full_punch_interval = 0.25, max_drop_level = 0, groupcaps = {}, damage_groups = {}},
	on_drop = function(itemstack) return itemstack end,
	on_use = function(itemstack, user, pointed)
		if not (user and user:is_player()) then return itemstack end
		local hit = landing(user, S.marker_range)
		if pointed.type == "object" then
			local target = pointed.ref
			if target:is_player() then
				ctx.player_click(user, world.session_of(target:get_player_name()))
			else
				local ent = target:get_luaentity()
				if ent and ent.bot_session then ctx.player_click(user, ent.bot_session) end
			end
		end
		if hit and hit.intersection_point then marker.splash(hit.intersection_point) end
		return itemstack
	end,
})

function marker.give(player)
	local inv = player:get_inventory()
	if not inv:contains_item("main", ITEM) then
		-- First slot, so a new player holds it at once.
		local first = inv:get_stack("main", 1)
		inv:set_stack("main", 1, ItemStack(ITEM))
		if not first:is_empty() then inv:add_item("main", first) end
	end
end

return marker
end
