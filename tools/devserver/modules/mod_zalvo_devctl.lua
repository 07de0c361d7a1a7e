-- Control channel for tests: /devctl/<command>, JSON in and out, every call
-- carrying the instance's token (header "X-Devctl-Token" or "?token=").
module:depends("http");
local json = require "util.json";
local array = require "util.array";
local jid = require "util.jid";
local st = require "util.stanza";
local xml = require "util.xml";
local hashes = require "util.hashes";
local portmanager = require "core.portmanager";
local http_server = require "net.http.server";

local lib = module:require("zalvo_common");
local state = lib.state;
local token = module:get_option_string("zalvo_devctl_token");
local instance = module:get_option_string("zalvo_instance", "");

local function fail(message, code)
	return { status_code = code or 400, body = json.encode({ ok = false, error = message }) };
end

local function ok(fields)
	local out = fields or {};
	out.ok = true;
	return json.encode(out);
end

local function ports_of(service_name)
	local list = array();
	for interface, ports in pairs(portmanager.get_active_services():get(service_name) or {}) do
		for port in pairs(ports) do list:push({ interface = interface, port = port }); end
	end
	return list;
end

local function list_of(items)
	local list = array();
	for _, item in ipairs(items) do list:push(item); end
	return list;
end

local function parse_stanza(text)
	if type(text) ~= "string" or text == "" then return nil, "missing xml"; end
	return xml.parse(text);
end

local function clear(list) for i = #list, 1, -1 do list[i] = nil; end end

-- Status changes reach the user as <userStatusChanged> under the organisation namespace.
local function status_push(to, old_status, new_status)
	local payload = st.stanza("userStatusChanged")
		:text_tag("oldStatus", old_status or "")
		:text_tag("newStatus", new_status or "");
	return lib.event_message(to, "/ruv/organization", payload, "wyorganization." .. lib.domain);
end

local function close_sessions(bare, mode, condition, text)
	local sessions = lib.user_sessions(bare);
	for _, session in ipairs(sessions) do
		if mode == "abrupt" then
			-- The socket goes without a stream end, like a lost network.
			if session.conn then session.conn:close(); end
		elseif mode == "error" then
			session:close({ condition = condition or "conflict", text = text });
		else
			session:close();
		end
	end
	return #sessions;
end

local commands = {};

commands["GET ping"] = function()
	return ok({
		instance = instance, domain = lib.domain, ns_base = lib.ns_base,
		c2s = ports_of("c2s"), http = ports_of("http"),
	});
end

commands["GET sessions"] = function()
	local list = array();
	for full in pairs(prosody.full_sessions) do list:push(full); end
	table.sort(list);
	return ok({ sessions = list });
end

-- {to, xml}: the stanza goes straight to the user's connections; "route": true
-- sends it through the server's routing instead (offline storage included).
commands["POST push"] = function(args)
	local stanza, err = parse_stanza(args.xml);
	if not stanza then return fail("bad xml: " .. tostring(err)); end
	local to = args.to and lib.user_jid(args.to) or stanza.attr.to;
	if not to then return fail("missing to"); end
	stanza.attr.to = to;
	if args.route then
		module:send(stanza);
		return ok({ delivered = json.null });
	end
	return ok({ delivered = lib.deliver(to, stanza) });
end

-- {user, text}: the text goes as it is onto each of the user's connections (inside
-- TLS), well formed or not: a server, or a box on the way, that breaks the stream.
commands["POST raw"] = function(args)
	local bare = lib.user_jid(args.user);
	if not bare or type(args.text) ~= "string" then return fail("need user and text"); end
	local written = 0;
	for _, session in ipairs(lib.user_sessions(bare)) do
		session.send(args.text);
		written = written + 1;
	end
	return ok({ written = written });
end

-- {to, ns, xml, from, type}: a wyEvent push under the namespace path ns.
commands["POST event"] = function(args)
	local to = lib.user_jid(args.to);
	if not to or type(args.ns) ~= "string" then return fail("need to and ns"); end
	local from = args.from;
	if from and not from:find(".", 1, true) then from = from .. "." .. lib.domain; end
	local msg, err = lib.event_message(to, lib.ns_path(args.ns), args.xml, from, args.type);
	if not msg then return fail("bad xml: " .. tostring(err)); end
	return ok({ delivered = lib.deliver(to, msg) });
end

-- {service, ns, tag, mode = "error"|"silent"|"result"|"normal", type, condition, text, xml, count}
commands["POST iq-rule"] = function(args)
	local modes = { error = true, silent = true, result = true, normal = true };
	if not modes[args.mode] then return fail("mode must be error, silent, result or normal"); end
	if not (args.service or args.ns or args.tag) then return fail("name a service, ns or tag"); end
	lib.add_iq_rule({
		service = args.service, ns = args.ns, tag = args.tag, mode = args.mode,
		type = args.type, condition = args.condition, text = args.text, xml = args.xml,
		count = tonumber(args.count),
	});
	return ok();
end

commands["POST iq-rules/clear"] = function()
	clear(state.rules);
	return ok();
end

commands["GET iqs"] = function()
	return ok({ iqs = list_of(state.iq_log) });
end

commands["POST iqs/clear"] = function()
	clear(state.iq_log);
	return ok();
end

-- {method (all when left out), mode = "error"|"result"|"raw"|"silent"|"normal", error, result, body, status, count}
commands["POST rpc-rule"] = function(args)
	local modes = { error = true, result = true, raw = true, silent = true, normal = true };
	if not modes[args.mode] then return fail("mode must be error, result, raw, silent or normal"); end
	table.insert(state.rpc_rules, 1, {
		method = args.method, mode = args.mode, error = args.error, result = args.result,
		body = args.body, status = tonumber(args.status), count = tonumber(args.count),
	});
	return ok();
end

commands["POST rpc-rules/clear"] = function()
	clear(state.rpc_rules);
	return ok();
end

commands["GET rpc-log"] = function()
	return ok({ calls = list_of(state.rpc_log) });
end

commands["POST rpc-log/clear"] = function()
	clear(state.rpc_log);
	return ok();
end

-- {user, mode = "close"|"error"|"abrupt", condition, text}
commands["POST drop"] = function(args)
	local bare = lib.user_jid(args.user);
	if not bare then return fail("missing user"); end
	return ok({ dropped = close_sessions(bare, args.mode, args.condition, args.text) });
end

-- {skew_ms} shifts the services' clock; {utc} fixes the text getTime answers
-- ("" answers an empty time); {reset = true} goes back to the real clock.
commands["POST time"] = function(args)
	if args.reset then
		state.time.skew_ms, state.time.utc = 0, nil;
	end
	if args.skew_ms ~= nil then
		local skew = tonumber(args.skew_ms);
		if not skew then return fail("skew_ms must be a number"); end
		state.time.skew_ms = math.floor(skew);
	end
	if args.utc ~= nil then state.time.utc = tostring(args.utc); end
	return ok({ skew_ms = state.time.skew_ms, utc = state.time.utc or json.null, now = lib.server_utc_text() });
end

-- {path (prefix), status, count}: HTTP requests under the path get that status.
-- status 0 removes the rules of the path.
commands["POST http-failure"] = function(args)
	local path, status = args.path, tonumber(args.status);
	if type(path) ~= "string" or path:sub(1, 1) ~= "/" or not status then
		return fail("need path and status");
	end
	for i = #state.http_failures, 1, -1 do
		if state.http_failures[i].path == path then table.remove(state.http_failures, i); end
	end
	if status ~= 0 then
		table.insert(state.http_failures, 1, { path = path, status = status, count = tonumber(args.count) });
	end
	return ok();
end

commands["POST http-failures/clear"] = function()
	clear(state.http_failures);
	return ok();
end

commands["GET uploads"] = function()
	return ok({ uploads = list_of(state.uploads) });
end

commands["POST uploads/clear"] = function()
	clear(state.uploads);
	return ok();
end

commands["GET users"] = function()
	local list = array();
	for _, name in ipairs(state.accounts.list()) do
		local account = state.accounts.get(name);
		list:push({ name = name, mobile = account.mobile or "", status = account.status or "normal",
			display = account.display or "" });
	end
	return ok({ users = list });
end

-- {name, password, mobile, display, status, sip = {type, username, password, server, port}}
commands["POST user"] = function(args)
	local name, err = state.accounts.put(args);
	if not name then return fail(err); end
	return ok({ jid = name .. "@" .. lib.domain });
end

-- {user, status, push (default true), kick (default false)}: the account changes
-- status and its connections get the userStatusChanged push. "delete" also stops
-- new logins and look-ups.
commands["POST user-status"] = function(args)
	local name, account = state.accounts.find(args.user);
	if not name or type(args.status) ~= "string" then return fail("need user and status"); end
	local old_status = args.old or account.status or "normal";
	state.accounts.put({ name = name, status = args.status });
	local bare = name .. "@" .. lib.domain;
	local delivered = 0;
	if args.push ~= false then
		delivered = lib.deliver(bare, status_push(bare, old_status, args.status));
	end
	local dropped = 0;
	if args.kick then
		dropped = close_sessions(bare, "error", "not-authorized", "Account " .. args.status);
	end
	return ok({ delivered = delivered, dropped = dropped });
end

-- Further commands from every "zalvo_ctl_*.lib.lua" beside the modules: each returns
-- { commands = { ["POST name"] = function(args, ctl) ... }, reset = function() }.
local extra_resets = {};
do
	local lfs = require "lfs";
	local ctl = { ok = ok, fail = fail, array = array };
	for name in lfs.dir(module:get_directory()) do
		local lib_name = name:match("^(zalvo_ctl_[%w_]+)%.lib%.lua$");
		if lib_name then
			local extra = module:require(lib_name);
			for key, fn in pairs(extra.commands or {}) do
				commands[key] = function(args) return fn(args, ctl); end
			end
			if extra.reset then extra_resets[#extra_resets + 1] = extra.reset; end
		end
	end
end

-- Back to a fresh server for the next test: rules, logs, clock and failures.
commands["POST reset"] = function()
	for _, reset in ipairs(extra_resets) do reset(); end
	for _, list in ipairs({ state.rules, state.iq_log, state.rpc_rules, state.rpc_log,
		state.http_failures, state.uploads }) do
		clear(list);
	end
	state.time.skew_ms, state.time.utc = 0, nil;
	return ok();
end

local function authorised(request)
	if not token or token == "" then return true; end
	local given = request.headers.x_devctl_token;
	if not given and request.url and request.url.query then
		given = request.url.query:match("token=([^&]+)");
	end
	return given ~= nil and hashes.equals(given, token);
end

local function handle(event, path)
	local request, response = event.request, event.response;
	response.headers.content_type = "application/json";
	if not authorised(request) then return fail("bad token", 401); end
	local command = commands[request.method .. " " .. (path or "")];
	if not command then return fail("unknown command " .. tostring(path), 404); end
	local args = {};
	if request.body and request.body ~= "" then
		args = json.decode(request.body);
		if type(args) ~= "table" then return fail("body is not a JSON object"); end
	end
	local done, result = pcall(command, args);
	if not done then
		module:log("error", "devctl %s failed: %s", path, tostring(result));
		return fail(tostring(result), 500);
	end
	return result;
end

module:provides("http", {
	name = "zalvo_devctl",
	cors = { enabled = false },
	default_path = "/devctl",
	route = { ["GET /*"] = handle, ["POST /*"] = handle },
});

-- HTTP failure rules apply to every path but the control channel's own.
module:wrap_object_event(http_server._events, false, function(handlers, event_name, event_data)
	local request = type(event_data) == "table" and event_data.request;
	if request and not event_data.zalvo_checked and event_name:match("^%u+ ")
		and request.path and not request.path:match("^/devctl") then
		event_data.zalvo_checked = true;
		local rule = lib.take_rule(state.http_failures, function(r)
			return request.path:sub(1, #r.path) == r.path;
		end);
		if rule then return rule.status; end
	end
	return handlers(event_name, event_data);
end);

-- A test that dies without stopping its server leaves no server behind.
local watch_pid = module:get_option_number("zalvo_watch_pid");
if watch_pid then
	local lfs = require "lfs";
	module:add_timer(1, function()
		if lfs.attributes("/proc/" .. watch_pid) then return 1; end
		module:log("info", "process %d is gone, stopping", watch_pid);
		prosody.main_thread:run(function()
			prosody.unlock_globals();
			prosody.shutdown("owner gone");
			prosody.lock_globals();
		end);
	end);
end
