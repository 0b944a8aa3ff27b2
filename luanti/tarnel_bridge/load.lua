-- Test-only load mode (tarnel_bridge.load_sessions > 0): simulated avatars,
-- not in the map, that walk in circles and shoot, so the bridge's own cost
-- can be measured with many sessions. Never set it on a real server.

return function(ctx)
local world, S, log = ctx.world, ctx.settings, ctx.log
local load = {}
local sims = {}

function load.start()
	if S.load_sessions <= 0 then return end
	log("warning", "load mode: " .. S.load_sessions .. " simulated sessions (for measurements only)")
	for i = 1, S.load_sessions do
		local name = "load" .. i
		local session = world.session_of(name)
		local sim = {session = session, name = name, phase = i, radius = 5 + i % 20,
			next_shot = 1 + (i % 40) / 10}
		sims[#sims + 1] = sim
		world.avatar_add(session, {name = name, x = 0, z = 0, kind = "load"})
	end
end

local elapsed = 0
function load.step(dtime)
	if #sims == 0 then return end
	elapsed = elapsed + dtime
	for _, sim in ipairs(sims) do
		local a = elapsed / 4 + sim.phase
		world.avatar_move(sim.session, math.floor(sim.radius * 100 * math.cos(a)), math.floor(sim.radius * 100 * math.sin(a)))
		if elapsed >= sim.next_shot then
			sim.next_shot = elapsed + 2 + math.random() * 2
			local target = sims[math.random(#sims)]
			if target ~= sim then world.click(sim.session, target.session) end
		end
	end
end

return load
end
