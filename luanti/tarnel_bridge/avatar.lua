-- The bot's avatar: an entity with the bot's name over its head, kept loaded
-- wherever the bot stands. It is never saved with the map.

return function(ctx)
local world = ctx.world
local avatar = {}

local has_character = minetest.get_modpath("player_api") ~= nil

-- The avatar number picks a colour for the character's clothes.
local TINTS = {"#ffffff", "#ff4040", "#40a0ff", "#40d040", "#ffd030", "#d060ff", "#30e0e0", "#ff9030", "#ffffff"}

local function textures(number)
	local tint = TINTS[(number % #TINTS) + 1]
	if not has_character then return {"tarnel_bridge_bot.png^[multiply:" .. tint} end
	if tint == "#ffffff" then return {"character.png"} end
	return {"character.png^[multiply:" .. tint}
end

minetest.register_entity("tarnel_bridge:bot", {
	initial_properties = {
		visual = has_character and "mesh" or "cube",
		mesh = has_character and "character.b3d" or nil,
		textures = has_character and {"character.png"} or {"tarnel_bridge_bot.png", "tarnel_bridge_bot.png",
			"tarnel_bridge_bot.png", "tarnel_bridge_bot.png", "tarnel_bridge_bot.png", "tarnel_bridge_bot.png"},
		visual_size = has_character and {x = 1, y = 1} or {x = 0.6, y = 1.7},
		collisionbox = {-0.3, 0.0, -0.3, 0.3, 1.7, 0.3},
		selectionbox = {-0.3, 0.0, -0.3, 0.3, 1.7, 0.3},
		physical = false,
		pointable = true,
		static_save = false,
		nametag_color = "#ffffff",
	},
	on_activate = function(self, staticdata)
		-- Leftovers have no bot behind them.
		if not self.bot_session then
			minetest.after(0, function() if not self.bot_session then self.object:remove() end end)
		end
	end,
	on_punch = function(self, puncher)
		if self.bot_session and puncher and puncher:is_player() then
			ctx.player_click(puncher, self.bot_session, self.object:get_pos())
		end
		return true
	end,
	on_rightclick = function() end,
})

local function forceload(c, pos)
	local block = vector.apply(vector.divide(pos, 16), math.floor)
	if c.forced and vector.equals(c.forced, block) then return end
	if c.forced then minetest.forceload_free_block(vector.multiply(c.forced, 16), true) end
	minetest.forceload_block(vector.multiply(block, 16), true)
	c.forced = block
end

local function spawn(c)
	local obj = minetest.add_entity(c.avatar_pos, "tarnel_bridge:bot")
	if not obj then return end
	local ent = obj:get_luaentity()
	ent.bot_session = c.session
	obj:set_properties({nametag = c.name, textures = textures(c.avatar_number)})
	obj:set_yaw(c.avatar_yaw)
	if has_character then obj:set_animation({x = 0, y = 79}, 30, 0) end
	c.avatar_obj = obj
end

function avatar.place(c, x, y, z, yaw, number)
	local first = c.avatar_pos == nil
	c.avatar_pos = world.to_luanti(x, y, z)
	c.avatar_yaw = world.yaw_to_luanti(yaw)
	local skin_changed = c.avatar_number ~= number
	c.avatar_number = number
	forceload(c, c.avatar_pos)
	if c.avatar_obj and c.avatar_obj:get_pos() then
		c.avatar_obj:set_pos(c.avatar_pos)
		c.avatar_obj:set_yaw(c.avatar_yaw)
		if skin_changed then c.avatar_obj:set_properties({textures = textures(number)}) end
	else
		spawn(c)
	end
	-- Others hear where the avatar really stands.
	local _
	x, _, z = world.to_console(c.avatar_pos)
	if first then
		world.avatar_add(c.session, {name = c.name, x = x, z = z, kind = "bot"})
	else
		world.avatar_move(c.session, x, z)
	end
end

function avatar.remove(c)
	if c.avatar_obj then c.avatar_obj:remove() end
	if c.forced then minetest.forceload_free_block(vector.multiply(c.forced, 16), true) end
	c.avatar_obj, c.forced, c.avatar_pos, c.avatar_number = nil, nil, nil, nil
end

-- An avatar lost with its map block comes back where it stood.
function avatar.step()
	for _, c in pairs(world.bots) do
		if c.avatar_pos and not (c.avatar_obj and c.avatar_obj:get_pos()) then spawn(c) end
	end
end

return avatar
end
