-- The world's console message: "/announce [#RRGGBB] text" by a player with
-- the announce privilege. Every player sees the line; every bot gets it as a
-- console message.

return function(ctx)
local world = ctx.world

minetest.register_privilege("tarnel_announce", {description = "Can send console messages with /announce", give_to_singleplayer = false, give_to_admin = true})

minetest.register_chatcommand("announce", {
	params = "[#RRGGBB] <text>",
	description = "Send a console message to everyone in the world, bots included",
	privs = {tarnel_announce = true},
	func = function(name, param)
		local hex, rest = param:match("^#(%x%x%x%x%x%x)%s+(.*)$")
		local text = world.plain(rest or param)
		if text:match("^%s*$") then return false, "Usage: /announce [#RRGGBB] <text>" end
		hex = hex or "000000"
		local r, g, b = tonumber(hex:sub(1, 2), 16), tonumber(hex:sub(3, 4), 16), tonumber(hex:sub(5, 6), 16)
		-- Black is unreadable on the chat's dark background; show it white there.
		local shown = hex == "000000" and "#ffffff" or "#" .. hex
		minetest.chat_send_all(minetest.colorize(shown, text))
		ctx.log("action", name .. " announced: " .. text)
		world.emit("ConsoleMessage", {consoleMessage = text, consoleRed = r, consoleGreen = g, consoleBlue = b,
			consoleBold = false, consoleItalic = false})
		return true
	end,
})
end
