-- Trigger blocks: nodes carrying a text, which raise the sign-up or safe-area
-- event when a player walks into them. Only builders edit them.

return function(ctx)
local world = ctx.world
local triggers = {}

local PRIV = "tarnel_builder"
local MAX_TEXT = 256

minetest.register_privilege(PRIV, {description = "Can place and edit Tarnel trigger blocks", give_to_singleplayer = false, give_to_admin = true})

local KINDS = {
	["tarnel_bridge:signup"] = {event = "SignUpTrigger", attr = "signUpText", label = "Sign-up", colour = "#30c030"},
	["tarnel_bridge:safe_area"] = {event = "SafeAreaTrigger", attr = "safeAreaText", label = "Safe area", colour = "#3080ff"},
}

local editing = {} -- player name -> position being edited

local function is_builder(name)
	return minetest.check_player_privs(name, {[PRIV] = true})
end

local function set_text(pos, text)
	local node = minetest.get_node(pos)
	local kind = KINDS[node.name]
	if not kind then return false end
	local meta = minetest.get_meta(pos)
	meta:set_string("text", text)
	meta:set_string("infotext", kind.label .. ": " .. text)
	return true
end
triggers.set_text = set_text

local function form(pos, text)
	return "formspec_version[4]size[8,3]" ..
		"field[0.5,0.8;7,0.8;text;Text of this trigger;" .. minetest.formspec_escape(text) .. "]" ..
		"button_exit[5.5,1.9;2,0.8;save;Save]"
end

for node_name, kind in pairs(KINDS) do
	minetest.register_node(node_name, {
		description = "Tarnel " .. kind.label:lower() .. " trigger",
		drawtype = "glasslike",
		tiles = {"tarnel_bridge_trigger.png^[multiply:" .. kind.colour},
		use_texture_alpha = "blend",
		paramtype = "light",
		light_source = 4,
		sunlight_propagates = true,
		walkable = false,
		pointable = true,
		buildable_to = false,
		groups = {oddly_breakable_by_hand = 3, not_in_creative_inventory = 1},
		on_construct = function(pos) set_text(pos, "") end,
		on_place = function(itemstack, placer, pointed)
			if not (placer and placer:is_player() and is_builder(placer:get_player_name())) then return itemstack end
			return minetest.item_place(itemstack, placer, pointed)
		end,
		can_dig = function(_, player) return player and is_builder(player:get_player_name()) end,
		on_rightclick = function(pos, _, clicker)
			local name = clicker and clicker:get_player_name()
			if not name or not is_builder(name) then return end
			editing[name] = vector.new(pos)
			minetest.show_formspec(name, "tarnel_bridge:trigger", form(pos, minetest.get_meta(pos):get_string("text")))
		end,
	})
end

minetest.register_on_player_receive_fields(function(player, formname, fields)
	if formname ~= "tarnel_bridge:trigger" then return false end
	local name = player:get_player_name()
	local pos = editing[name]
	if not (fields.save or fields.key_enter_field) or not pos then editing[name] = nil; return true end
	editing[name] = nil
	if not is_builder(name) or type(fields.text) ~= "string" then return true end
	local text = world.plain(fields.text):sub(1, MAX_TEXT)
	if set_text(pos, text) then
		ctx.log("action", name .. " set the text of the trigger at " .. minetest.pos_to_string(pos) .. " to '" .. text .. "'")
	end
	return true
end)

-- What a player stands in: the node at the feet, else the one at the chest.
local last = {} -- player name -> "kind|text" of the trigger last walked into

local function trigger_at(pos)
	for _, dy in ipairs({0.1, 1.0}) do
		local p = vector.round({x = pos.x, y = pos.y + dy, z = pos.z})
		local kind = KINDS[minetest.get_node(p).name]
		if kind then return kind, minetest.get_meta(p):get_string("text") end
	end
end

local from, from_time = {}, {} -- player name -> where and when the last step found the player

-- Where the player stood since the last step. A client that sends its
-- position seldom (a busy machine, a fast run) can move a node or more
-- between steps, past a one-block trigger, so a walk is followed in short
-- strides; a longer move is a jump (a teleport, a respawn) and only its end
-- counts. What a walk can cover grows with the time between two looks, as
-- a server slowed down by its machine looks seldom too.
local STRIDE, LONGEST_WALK, FASTEST_WALK = 0.4, 4, 8 -- nodes, nodes, nodes a second
local function path(name, pos)
	local start, since = from[name], from_time[name]
	local t = minetest.get_us_time() / 1e6
	from[name], from_time[name] = vector.new(pos), t
	if not start then return {pos} end
	local d = vector.distance(start, pos)
	if d <= STRIDE or d > math.max(LONGEST_WALK, FASTEST_WALK * (t - since)) then return {pos} end
	local points, n = {}, math.ceil(d / STRIDE)
	for i = 1, n do points[i] = vector.add(start, vector.multiply(vector.subtract(pos, start), i / n)) end
	return points
end

function triggers.check(player, session, pos)
	local name = player:get_player_name()
	for _, p in ipairs(path(name, pos)) do
		local kind, text = trigger_at(p)
		if not kind then
			last[name] = nil
		else
			local key = kind.event .. "|" .. text
			-- Walking on inside one trigger (or a row of like ones) counts once.
			if last[name] ~= key then
				last[name] = key
				world.emit(kind.event, {avatarSession = session, avatarName = name, [kind.attr] = text})
			end
		end
	end
end

-- A teleport is a jump, whatever its length: nothing between counts.
function triggers.jumped(player)
	from[player:get_player_name()] = nil
end

function triggers.forget(player)
	local name = player:get_player_name()
	last[name], editing[name], from[name], from_time[name] = nil, nil, nil, nil
end

return triggers
end
