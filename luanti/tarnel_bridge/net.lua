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
local LOST_AFTER = 4.0          -- seconds without a whole line from the peer
local READ_PER_WAIT = 64 * 1024

local listener
local conns = {}
net.conns = conns
net.MAX_LINE = MAX_LINE
net.lines_handled = 0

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
		-- Judged by what it has had the chance to read: a big step's lines
		-- go out now rather than count against it.
		flush(c)
		if c.closed then return end
		if c.out_bytes > ctx.settings.output_limit then
			net.close(c, "it stopped reading (more than " .. ctx.settings.output_limit .. " bytes waiting)")
			return
		end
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

-- Handles the whole lines waiting in c.inbuf. With a deadline it stops
-- there and keeps the rest for the next step (c.backlog).
local function take_lines(c, deadline)
	local buf = c.inbuf
	local start, whole = 1, false
	c.backlog = false
	while true do
		if deadline and now() >= deadline then
			c.backlog = buf:find("\n", start, true) ~= nil
			break
		end
		local nl = buf:find("\n", start, true)
		if not nl then break end
		-- Only a whole line is word from the peer: a trickle of bytes is not.
		whole = true
		local stop = nl - 1
		-- A "\r" before the "\n" is part of the ending, not of the line.
		if stop >= start and buf:byte(stop) == 13 then stop = stop - 1 end
		local line_start = start
		start = nl + 1
		if c.discarding then
			c.discarding = false
		elseif stop - line_start + 1 > MAX_LINE then
			ctx.on_bad_line(c)
		else
			-- A fault of ours ends this connection, never the server.
			local ok, err = pcall(ctx.on_line, c, buf:sub(line_start, stop))
			if not ok then
				log("error", "fault handling a line from " .. c.peer .. ": " .. tostring(err))
				net.close(c, "a fault in the bridge")
			end
			net.lines_handled = net.lines_handled + 1
		end
		if c.closed then return end
	end
	if whole then c.last_recv = now() end
	buf = buf:sub(start)
	if not c.backlog then
		-- Too long already (room is left for the "\r" of its ending): drop
		-- it up to its end, whenever that comes.
		local n = #buf
		if n > MAX_LINE + 1 or (n == MAX_LINE + 1 and buf:byte(n) ~= 13) then
			if not c.discarding then ctx.on_bad_line(c) end
			c.discarding = true
			buf = ""
		end
	end
	c.inbuf = buf
end

-- Reads what the peer has sent, up to `budget` bytes, without waiting.
local function receive(c, budget, deadline)
	local total = 0
	while total < budget and not c.closed do
		local data, err, partial = c.sock:receive(65536)
		local got = data or partial
		if got and #got > 0 then
			total = total + #got
			c.inbuf = c.inbuf .. got
			take_lines(c, deadline)
			if c.closed or c.backlog then return end
		end
		if err == "closed" then
			-- Lines still waiting are handled before the connection goes.
			if c.backlog then c.gone = true else net.close(c, "the peer closed it") end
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

-- Waits until `wait` seconds after `since` (the caller's start), and at
-- most that long in all between two server steps, for word from these
-- connections, handling their lines at once; a connection is waited for
-- until it has sent a request. Never inside the server step. Returns the
-- lines handled meanwhile.
local wait_left = 0

function net.await(list, wait, since)
	local start, handled = now(), net.lines_handled
	wait = math.min(wait - (start - (since or start)), wait_left)
	if net.holding or net.awaiting or wait <= 0 then return 0 end
	net.awaiting = true
	local deadline = start + wait
	local ok, err = pcall(function()
		for _, c in ipairs(list) do c.asked = false end
		while true do
			local socks, by_sock = {}, {}
			for _, c in ipairs(list) do
				if not (c.closed or c.gone or c.asked) then
					socks[#socks + 1] = c.sock
					by_sock[c.sock] = c
				end
			end
			local left = deadline - now()
			if #socks == 0 or left <= 0 then return end
			local ready = socket.select(socks, nil, left)
			for _, sock in ipairs(ready or {}) do
				local c = by_sock[sock]
				if c and not c.closed then receive(c, READ_PER_WAIT, deadline) end
			end
		end
	end)
	net.awaiting = false
	wait_left = math.max(0, wait_left - (now() - start))
	if not ok then log("error", "fault while waiting for an answer: " .. tostring(err)) end
	return net.lines_handled - handled
end

-- Reads, pings and times out one connection for this step.
local function serve(c, t)
	if c.backlog then take_lines(c) end
	if c.gone then
		if not c.closed then net.close(c, "the peer closed it") end
	else
		receive(c, READ_PER_STEP)
	end
	if not c.closed then
		if t - c.last_recv > LOST_AFTER then
			net.close(c, "nothing received for " .. LOST_AFTER .. " s")
		else
			if t - c.last_send >= PING_AFTER then net.send(c, '{"type":"ping"}') end
		end
	end
end

function net.step()
	wait_left = ctx.settings.answer_wait / 1000
	if not listener then return end
	-- Existing peers first, so one that has just hung up is gone before
	-- a newcomer is weighed against a full house.
	local t = now()
	for c in pairs(conns) do serve(c, t) end
	local fresh = {}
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
			fresh[#fresh + 1] = c
		end
	end
	for _, c in ipairs(fresh) do
		if not c.closed then receive(c, READ_PER_STEP) end
	end
end

return net
end
