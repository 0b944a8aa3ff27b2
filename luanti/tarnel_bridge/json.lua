-- A strict JSON reader and a writer for one-line messages.
-- Our own, so that a line that cannot be read is never echoed into the
-- server log (it may hold a password), and integers are written as integers.

local json = {}

local byte, sub, find, char, format = string.byte, string.sub, string.find, string.char, string.format
local floor, huge = math.floor, math.huge

local MAX_DEPTH = 32

local escapes = {
	[34] = '"', [92] = "\\", [47] = "/", [98] = "\b", [102] = "\f",
	[110] = "\n", [114] = "\r", [116] = "\t",
}

local function utf8_char(cp)
	if cp < 0x80 then
		return char(cp)
	elseif cp < 0x800 then
		return char(0xC0 + floor(cp / 0x40), 0x80 + cp % 0x40)
	elseif cp < 0x10000 then
		return char(0xE0 + floor(cp / 0x1000), 0x80 + floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
	end
	return char(0xF0 + floor(cp / 0x40000), 0x80 + floor(cp / 0x1000) % 0x40,
		0x80 + floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

-- Length of the valid UTF-8 sequence starting at i, or nil.
local function utf8_len(s, i)
	local c = byte(s, i)
	if c < 0x80 then return 1 end
	local n, min
	if c >= 0xC2 and c <= 0xDF then n, min = 2, 0x80
	elseif c >= 0xE0 and c <= 0xEF then n, min = 3, 0x800
	elseif c >= 0xF0 and c <= 0xF4 then n, min = 4, 0x10000
	else return nil end
	local cp = c % (2 ^ (7 - n))
	for k = 1, n - 1 do
		local d = byte(s, i + k)
		if not d or d < 0x80 or d > 0xBF then return nil end
		cp = cp * 64 + d % 64
	end
	if cp < min or cp > 0x10FFFF or (cp >= 0xD800 and cp <= 0xDFFF) then return nil end
	return n
end
json.utf8_len = utf8_len

local parse_value

local function skip(s, i)
	local _, e = find(s, "^[ \t\r\n]*", i)
	return e + 1
end

local function parse_string(s, i)
	-- s[i] is the opening quote
	local parts, n = {}, 0
	i = i + 1
	while true do
		local j = find(s, '[%z\1-\31"\\\128-\255]', i)
		if not j then return nil end
		if j > i then n = n + 1; parts[n] = sub(s, i, j - 1) end
		local c = byte(s, j)
		if c == 34 then
			return table.concat(parts), j + 1
		elseif c == 92 then
			local e = byte(s, j + 1)
			if e == 117 then
				local hex = sub(s, j + 2, j + 5)
				if not find(hex, "^%x%x%x%x$") then return nil end
				local cp = tonumber(hex, 16)
				i = j + 6
				if cp >= 0xD800 and cp <= 0xDBFF then
					local lo = sub(s, i, i + 5)
					if not find(lo, "^\\u%x%x%x%x$") then return nil end
					local lcp = tonumber(sub(lo, 3), 16)
					if lcp < 0xDC00 or lcp > 0xDFFF then return nil end
					cp = 0x10000 + (cp - 0xD800) * 0x400 + (lcp - 0xDC00)
					i = i + 6
				elseif cp >= 0xDC00 and cp <= 0xDFFF then
					return nil
				end
				n = n + 1; parts[n] = utf8_char(cp)
			elseif e and escapes[e] then
				n = n + 1; parts[n] = escapes[e]
				i = j + 2
			else
				return nil
			end
		elseif c >= 128 then
			local len = utf8_len(s, j)
			if not len then return nil end
			n = n + 1; parts[n] = sub(s, j, j + len - 1)
			i = j + len
		else
			return nil -- raw control character
		end
	end
end

local function parse_number(s, i)
	local _, e = find(s, "^-?%d+", i)
	if not e then return nil end
	local int = sub(s, i, e)
	if find(int, "^-?0%d") then return nil end
	local _, fe = find(s, "^%.%d+", e + 1)
	if fe then e = fe end
	local _, xe = find(s, "^[eE][+-]?%d+", e + 1)
	if xe then e = xe end
	local v = tonumber(sub(s, i, e))
	if not v then return nil end
	return v, e + 1
end

local function parse_object(s, i, depth)
	local obj = {}
	i = skip(s, i + 1)
	if byte(s, i) == 125 then return obj, i + 1 end
	while true do
		if byte(s, i) ~= 34 then return nil end
		local key
		key, i = parse_string(s, i)
		if not key then return nil end
		i = skip(s, i)
		if byte(s, i) ~= 58 then return nil end
		local v
		v, i = parse_value(s, skip(s, i + 1), depth)
		if i == nil then return nil end
		obj[key] = v
		i = skip(s, i)
		local c = byte(s, i)
		if c == 125 then return obj, i + 1 end
		if c ~= 44 then return nil end
		i = skip(s, i + 1)
	end
end

local function parse_array(s, i, depth)
	local arr, n = {}, 0
	i = skip(s, i + 1)
	if byte(s, i) == 93 then return arr, i + 1 end
	while true do
		local v
		v, i = parse_value(s, i, depth)
		if i == nil then return nil end
		n = n + 1; arr[n] = v
		i = skip(s, i)
		local c = byte(s, i)
		if c == 93 then return arr, i + 1 end
		if c ~= 44 then return nil end
		i = skip(s, i + 1)
	end
end

json.null = setmetatable({}, {__tostring = function() return "null" end})

parse_value = function(s, i, depth)
	if depth > MAX_DEPTH then return nil end
	local c = byte(s, i)
	if c == 123 then return parse_object(s, i, depth + 1)
	elseif c == 91 then return parse_array(s, i, depth + 1)
	elseif c == 34 then return parse_string(s, i)
	elseif c == 116 and sub(s, i, i + 3) == "true" then return true, i + 4
	elseif c == 102 and sub(s, i, i + 4) == "false" then return false, i + 5
	elseif c == 110 and sub(s, i, i + 3) == "null" then return json.null, i + 4
	end
	return parse_number(s, i)
end

-- Returns the value of a whole line, or nil when the line is not JSON.
function json.decode(s)
	local ok, v, i = pcall(parse_value, s, skip(s, 1), 0)
	if not ok or i == nil then return nil end
	if skip(s, i) <= #s then return nil end
	return v
end

-- Writing -----------------------------------------------------------------

local function escape_string(s)
	-- Broken UTF-8 from the world becomes U+FFFD, so every line we send is valid.
	local out, n, i, len = {}, 0, 1, #s
	while i <= len do
		local j = find(s, '[%z\1-\31"\\\127-\255]', i)
		if not j then
			n = n + 1; out[n] = sub(s, i)
			break
		end
		if j > i then n = n + 1; out[n] = sub(s, i, j - 1) end
		local c = byte(s, j)
		if c == 34 then n = n + 1; out[n] = '\\"'; i = j + 1
		elseif c == 92 then n = n + 1; out[n] = "\\\\"; i = j + 1
		elseif c < 32 or c == 127 then n = n + 1; out[n] = format("\\u%04x", c); i = j + 1
		else
			local l = utf8_len(s, j)
			if l then n = n + 1; out[n] = sub(s, j, j + l - 1); i = j + l
			else n = n + 1; out[n] = "\239\191\189"; i = j + 1 end
		end
	end
	return '"' .. table.concat(out) .. '"'
end
json.escape_string = escape_string

local function encode_value(v)
	local t = type(v)
	if t == "string" then return escape_string(v)
	elseif t == "boolean" then return v and "true" or "false"
	elseif t == "number" then
		if v ~= v or v == huge or v == -huge then return "0" end
		if v == floor(v) and v > -2^53 and v < 2^53 then return format("%d", v) end
		return format("%.17g", v)
	end
	error("json: cannot write a " .. t)
end

-- Writes a flat object, members in the order of `keys`.
function json.encode_object(obj, keys)
	local out = {}
	for k, key in ipairs(keys) do
		out[k] = escape_string(key) .. ":" .. encode_value(obj[key])
	end
	return "{" .. table.concat(out, ",") .. "}"
end

return json
