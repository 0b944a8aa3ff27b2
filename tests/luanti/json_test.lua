-- The bridge's JSON reader and writer, case by case, in the manner of
-- Luanti's builtin tests (describe/it/assert.same) with no server: the
-- module is pure. Run: luajit tests/luanti/json_test.lua luanti/tarnel_bridge/json.lua
local json = dofile(assert(arg[1], "usage: json_test.lua path/to/json.lua"))

local failures, count, scope = 0, 0, ""

local function show(v)
	if v == json.null then return "json.null" end
	if type(v) == "string" then return string.format("%q", v) end
	if type(v) ~= "table" then return tostring(v) end
	local keys = {}
	for k in pairs(v) do keys[#keys + 1] = k end
	table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
	local out = {}
	for _, k in ipairs(keys) do out[#out + 1] = show(k) .. "=" .. show(v[k]) end
	return "{" .. table.concat(out, ",") .. "}"
end

local function same(a, b)
	if type(a) ~= "table" or type(b) ~= "table" or a == json.null or b == json.null then
		return a == b
	end
	for k, v in pairs(a) do if not same(v, b[k]) then return false end end
	for k in pairs(b) do if a[k] == nil then return false end end
	return true
end

local assert_same = function(expected, actual, what)
	if not same(expected, actual) then
		error(string.format("%s: expected %s, got %s", what or "", show(expected), show(actual)), 2)
	end
end

local function describe(name, body)
	local outer = scope
	scope = outer .. name .. " "
	body()
	scope = outer
end

local function it(name, body)
	count = count + 1
	local ok, err = pcall(body)
	if not ok then
		failures = failures + 1
		print("FAIL " .. scope .. name .. ": " .. tostring(err))
	end
end

-- Each case: the line and the value it reads as; nil for a line refused.
local function reads(cases)
	for _, c in ipairs(cases) do
		assert_same(c[2], json.decode(c[1]), show(c[1]))
	end
end

describe("decode", function()
	-- Each group: what it shows, then its lines and the values they read as.
	for _, group in ipairs({
		{"reads numbers as JSON writes them", {
			{"0", 0}, {"-0", 0}, {"12", 12}, {"-7", -7}, {"1.5", 1.5}, {"-0.25", -0.25},
			{"1e3", 1000}, {"2E-2", 0.02}, {"1e+2", 100}, {"2147483647", 2147483647},
			{" 5 ", 5}, {"\t\r\n5", 5},
		}},

		{"refuses what is not a JSON number", {
			{"01", nil}, {"-01", nil}, {"-", nil}, {"1.", nil}, {".5", nil}, {"+1", nil},
			{"1e", nil}, {"1e+", nil}, {"0x10", nil}, {"NaN", nil}, {"Infinity", nil},
			{"-Infinity", nil}, {"- 1", nil}, {"1 2", nil}, {"1_000", nil},
		}},

		{"reads every escape", {
			{[["\"\\\/\b\f\n\r\t"]], "\"\\/\b\f\n\r\t"},
			{[["\u0041\u00e9\u20ac"]], "A\195\169\226\130\172"},
			{[["\u0000"]], "\0"},
			{[["a\u002Fb"]], "a/b"},
		}},

		{"refuses an unknown or short escape", {
			{[["\x41"]], nil}, {[["\'"]], nil}, {[["\u12"]], nil}, {[["\u12G4"]], nil},
			{[["\U0041"]], nil}, {[["\]], nil}, {[["\u"]], nil},
		}},

		{"joins surrogate pairs and refuses halves", {
			{[["\ud83d\ude00"]], "\240\159\152\128"},
			{[["\uD800\uDC00"]], "\240\144\128\128"},
			{[["\udbff\udfff"]], "\244\143\191\191"},
			{[["\ud83d"]], nil},          -- a high half alone
			{[["\ud83dx"]], nil},
			{[["\ud83d\u0041"]], nil},    -- followed by no low half
			{[["\ud83d\ud83d"]], nil},
			{[["\ude00"]], nil},          -- a low half alone
			{[["\ude00\ud83d"]], nil},    -- the halves swapped
		}},

		{"takes raw UTF-8 and refuses broken or raw control bytes", {
			{'"caf\195\169"', "caf\195\169"},
			{'"\240\159\152\128"', "\240\159\152\128"},
			{'"\192\128"', nil},          -- overlong
			{'"\224\128\128"', nil},      -- overlong
			{'"\237\160\128"', nil},      -- a surrogate, encoded
			{'"\244\144\128\128"', nil},  -- past U+10FFFF
			{'"\226\130"', nil},          -- cut short
			{'"\128"', nil},              -- a continuation alone
			{'"\255"', nil},
			{'"a\1b"', nil}, {'"a\nb"', nil}, {'"a\0b"', nil},
		}},

		{"reads objects, arrays and literals", {
			{'{"op":"say","text":"hi","n":3}', {op = "say", text = "hi", n = 3}},
			{' { "a" : [ 1 , true , false , null ] } ', {a = {1, true, false, json.null}}},
			{"[]", {}}, {"{}", {}}, {"[[]]", {{}}},
			{'{"a":1,"a":2}', {a = 2}},
			{"true", true}, {"false", false}, {"null", json.null},
		}},

		{"refuses a line that is not one whole value", {
			{"", nil}, {"   ", nil}, {"{} x", nil}, {"{}{}", nil}, {"[1,]", nil}, {"[,1]", nil},
			{'{"a":1,}', nil}, {'{"a" 1}', nil}, {'{a:1}', nil}, {"{'a':1}", nil},
			{"[1 2]", nil}, {"[1", nil}, {'{"a":1', nil}, {'"open', nil},
			{"tru", nil}, {"nul", nil}, {"True", nil}, {"undefined", nil},
		}},
	}) do
		it(group[1], function() reads(group[2]) end)
	end

	it("stops at depth 32", function()
		local function nested(n) return string.rep("[", n) .. "1" .. string.rep("]", n) end
		local v = json.decode(nested(32))
		for _ = 1, 31 do v = v[1] end
		assert_same({1}, v, "32 levels")
		assert_same(nil, json.decode(nested(33)), "33 levels")
		assert_same(nil, json.decode(string.rep('{"a":', 33) .. "1" .. string.rep("}", 33)), "33 objects")
		-- Far deeper than any stack: refused, never an error.
		assert_same(nil, json.decode(string.rep("[", 100000)), "100000 open")
		assert_same(nil, json.decode(nested(100000)), "100000 levels")
	end)

	it("never echoes a line it cannot read", function()
		-- Whatever the bridge might write with, caught while lines are refused.
		local heard = {}
		local saved_print, saved_write, saved_stderr = print, io.write, io.stderr
		local saved_core = rawget(_G, "core")
		local function hear(...) heard[#heard + 1] = table.concat({...}, " ") end
		print, io.write = hear, hear
		io.stderr = {write = function(_, ...) hear(...) end}
		_G.core = {log = function(_, text) hear(text) end}
		local results = {}
		for _, line in ipairs({
			'{"op":"login","password":"hunter2"',
			'{"op":"login","password":"hunter2\1"}',
			[[{"password":"\ud83d hunter2"}]],
			'hunter2',
			string.rep("[", 50) .. '"hunter2"' .. string.rep("]", 50),
		}) do
			results[#results + 1] = select("#", json.decode(line)) == 1 and json.decode(line) == nil
		end
		print, io.write, io.stderr, _G.core = saved_print, saved_write, saved_stderr, saved_core
		assert_same({true, true, true, true, true}, results, "one nil each")
		assert_same({}, heard, "written while reading")
	end)
end)

describe("encode", function()
	it("escapes what JSON must and keeps valid UTF-8", function()
		local cases = {
			{"plain", '"plain"'},
			{'say "hi" \\ now', '"say \\"hi\\" \\\\ now"'},
			{"a\1b\31c\127", '"a\\u0001b\\u001fc\\u007f"'},
			{"\n\r\t", '"\\u000a\\u000d\\u0009"'},
			{"a/b", '"a/b"'},
			{"caf\195\169 \240\159\152\128", '"caf\195\169 \240\159\152\128"'},
		}
		for _, c in ipairs(cases) do assert_same(c[2], json.escape_string(c[1]), show(c[1])) end
	end)

	it("turns broken UTF-8 into U+FFFD, byte by byte", function()
		local fffd = "\239\191\189"
		local cases = {
			{"\255", fffd}, {"a\192\128b", "a" .. fffd .. fffd .. "b"},
			{"\237\160\128", fffd .. fffd .. fffd}, {"\226\130", fffd .. fffd},
		}
		for _, c in ipairs(cases) do
			assert_same('"' .. c[2] .. '"', json.escape_string(c[1]), show(c[1]))
		end
	end)

	it("writes integers as integers and every number as JSON", function()
		local cases = {
			{3, "3"}, {3.0, "3"}, {-12, "-12"}, {0, "0"}, {2 ^ 31, "2147483648"},
			{2 ^ 53 - 1, "9007199254740991"}, {0.5, "0.5"}, {0.1, "0.10000000000000001"},
			{2 ^ 53, "9007199254740992"}, {0 / 0, "0"}, {math.huge, "0"}, {-math.huge, "0"},
		}
		for _, c in ipairs(cases) do
			assert_same('{"n":' .. c[2] .. "}", json.encode_object({n = c[1]}, {"n"}), show(c[1]))
		end
	end)

	it("writes members in the order asked and refuses what it cannot write", function()
		assert_same('{"b":true,"a":"x","c":false}',
			json.encode_object({a = "x", b = true, c = false}, {"b", "a", "c"}))
		assert_same("{}", json.encode_object({a = 1}, {}))
		assert_same(false, (pcall(json.encode_object, {t = {}}, {"t"})), "a table member")
		assert_same(false, (pcall(json.encode_object, {}, {"missing"})), "a missing member")
	end)

	it("reads back what it writes", function()
		local obj = {
			text = "\"\\/\1\127 caf\195\169 \240\159\152\128", n = -42, f = 0.1, yes = true,
		}
		local keys = {"text", "n", "f", "yes"}
		assert_same(obj, json.decode(json.encode_object(obj, keys)))
	end)
end)

print(string.format("%d of %d cases passed", count - failures, count))
os.exit(failures == 0 and 0 or 1)
