-- The TCP side: one listener, line framing, bounded buffers and the heartbeat.
-- Everything is non-blocking and runs from the server step.

return function(ctx)
local socket = ctx.socket
local log = ctx.log
local now = ctx.now

local net = {}

local MAX_LINE = 65536          -- bytes before the "\n"
local READ_PER_STEP = 256 * 1024
local PING_AFTER = 1.0          -- seconds without sending anything
local LOST_AFTER = 4.0          -- seconds without receiving anything

local listener
local conns = {}
net.conns = conns

function net.listen(address, port)
	local sock, err
	if address:find(":", 1, true) then sock, err = socket.tcp6() else sock, err = socket.tcp4() end
	if not sock then return nil, err end
	sock:setoption("reuseaddr", true)
	local ok
	ok, err = sock:bind(address, port)
	if not ok then sock:close(); return nil, err end
	ok, err = sock:listen(16)
	if not ok then sock:close(); return nil, err end
	sock:settimeout(0)
	listener = sock
	return true
end

function net.shutdown()
	for c in pairs(conns) do net.close(c, "server shutting down") end
	if listener then listener:close(); listener = nil end
end

function net.close(c, why)
	if c.closed then return end
	-- Try once to hand over what is queued, without waiting.
	if #c.out > 0 then pcall(c.sock.send, c.sock, table.concat(c.out)) end
	c.closed = true
	c.sock:close()
	conns[c] = nil
	log("action", "connection " .. c.peer .. " closed: " .. why)
	ctx.on_close(c)
end

local flush

-- Queues one line and hands it over at once when the peer keeps up; drops
-- the peer once what it has not read passes the bound.
function net.send(c, line)
	if c.closed then return end
	local backlog = #c.out > 0
	c.out[#c.out + 1] = line .. "\n"
	c.out_bytes = c.out_bytes + #line + 1
	c.last_send = now()
	if c.out_bytes > ctx.settings.output_limit then
		net.close(c, "it stopped reading (more than " .. ctx.settings.output_limit .. " bytes waiting)")
		return
	end
	-- Inside the server step lines wait for its end; a peer that is behind
	-- gets the rest at the next step.
	if not backlog and not net.holding then flush(c) end
end

flush = function(c)
	if #c.out == 0 then return end
	local pending = table.concat(c.out)
	local last, err, partial = c.sock:send(pending)
	local sent = last or partial or 0
	if sent >= #pending then
		c.out = {}
	else
		c.out = {pending:sub(sent + 1)}
	end
	c.out_bytes = #pending - sent
	if err == "closed" then net.close(c, "the peer closed it") end
end

local function take_lines(c, data)
	local buf = c.inbuf .. data
	local start = 1
	while true do
		local nl = buf:find("\n", start, true)
		if not nl then break end
		local line = buf:sub(start, nl - 1)
		start = nl + 1
		if c.discarding then
			c.discarding = false
		elseif #line > MAX_LINE then
			ctx.on_bad_line(c)
		else
			if line:byte(-1) == 13 then line = line:sub(1, -2) end
			-- A fault of ours ends this connection, never the server.
			local ok, err = pcall(ctx.on_line, c, line)
			if not ok then
				log("error", "fault handling a line from " .. c.peer .. ": " .. tostring(err))
				net.close(c, "a fault in the bridge")
			end
		end
		if c.closed then return end
	end
	buf = buf:sub(start)
	if #buf > MAX_LINE then
		-- Too long already: drop it up to its end, whenever that comes.
		if not c.discarding then ctx.on_bad_line(c) end
		c.discarding = true
		buf = ""
	end
	c.inbuf = buf
end

local function receive(c)
	local total = 0
	while total < READ_PER_STEP and not c.closed do
		local data, err, partial = c.sock:receive(65536)
		local got = data or partial
		if got and #got > 0 then
			total = total + #got
			c.last_recv = now()
			take_lines(c, got)
		end
		if err == "closed" then
			net.close(c, "the peer closed it")
			return
		end
		if not data then return end
	end
end

-- From here to net.step_end, what is sent leaves in one write per peer.
function net.hold() net.holding = true end

function net.step_end()
	net.holding = false
	for c in pairs(conns) do
		if not c.closed and #c.out > 0 then flush(c) end
	end
end

function net.step()
	if not listener then return end
	for _ = 1, 8 do
		local sock = listener:accept()
		if not sock then break end
		sock:settimeout(0)
		local ip, port = sock:getpeername()
		local c = {
			sock = sock, peer = tostring(ip) .. ":" .. tostring(port), ip = ip,
			inbuf = "", out = {}, out_bytes = 0, bad_lines = 0,
			opened = now(), last_recv = now(), last_send = now(),
		}
		-- When full, the connection longest open without logging in makes
		-- room, so idle ones never keep the owner's bot out.
		local count, idle = 0, nil
		for o in pairs(conns) do
			count = count + 1
			if not o.name and (not idle or o.opened < idle.opened) then idle = o end
		end
		if count >= ctx.settings.max_connections and idle then
			net.close(idle, "room was needed for a new connection, and it had not logged in")
			count = count - 1
		end
		if count >= ctx.settings.max_connections then
			sock:close()
			log("warning", "refused connection " .. c.peer .. ": already " .. count .. " connections logged in")
		else
			conns[c] = true
			log("action", "connection " .. c.peer .. " opened")
			ctx.on_open(c)
		end
	end
	local t = now()
	for c in pairs(conns) do
		receive(c)
		if not c.closed then
			if t - c.last_recv > LOST_AFTER then
				net.close(c, "nothing received for " .. LOST_AFTER .. " s")
			else
				if t - c.last_send >= PING_AFTER then net.send(c, '{"type":"ping"}') end
			end
		end
	end
end

return net
end
