-- Shared by every module of the development server: the control state that all
-- hosts see (one table for the whole process), namespace paths, IQ rules and the
-- service's stanza shapes.
local st = require "util.stanza";
local jid = require "util.jid";
local time = require "util.time";
local lfs = require "lfs";

local state = module:shared("/*/zalvo/state");
state.rules = state.rules or {};          -- IQ rules, newest first
state.iq_log = state.iq_log or {};        -- IQs the services received
state.rpc_rules = state.rpc_rules or {};  -- JSON-RPC rules, newest first
state.rpc_log = state.rpc_log or {};      -- JSON-RPC requests as received
state.http_failures = state.http_failures or {};
state.uploads = state.uploads or {};
state.time = state.time or { skew_ms = 0 };

local LOG_LIMIT = 2000;

local lib = { state = state };

lib.ns_base = module:get_option_string("zalvo_ns_base", "http://zalvo.invalid");
lib.domain = module:get_option_string("zalvo_domain", module.host);

-- "http://base.example/ruv/utils" -> "/ruv/utils". Requests are matched by path so
-- that any namespace base the client is configured with works.
function lib.ns_path(xmlns)
	if not xmlns or xmlns == "" then return nil; end
	return xmlns:match("^%a[%w+.%-]*://[^/]*(/.*)$") or xmlns;
end

function lib.ns(path)
	return lib.ns_base .. path;
end

-- "alice" -> "alice@domain"; JIDs pass unchanged.
function lib.user_jid(user)
	if not user or user == "" then return nil; end
	if user:find("@", 1, true) then return jid.prep(user); end
	return jid.prep(user .. "@" .. lib.domain);
end

function lib.now_ms()
	return math.floor(time.now() * 1000);
end

function lib.utc_text(ms)
	local secs = ms // 1000;
	return os.date("!%Y-%m-%dT%H:%M:%S", secs) .. string.format(".%03dZ", ms % 1000);
end

-- The server clock as the services report it (skew and fixed text set by tests).
function lib.server_utc_text()
	if state.time.utc ~= nil then return state.time.utc; end
	return lib.utc_text(lib.now_ms() + (state.time.skew_ms or 0));
end

local function append_log(list, entry)
	list[#list + 1] = entry;
	if #list > LOG_LIMIT then table.remove(list, 1); end
end
lib.append_log = append_log;

-- A rule matches on any of service, namespace path and payload tag it names.
local function take_rule(rules, matches)
	for i, rule in ipairs(rules) do
		if matches(rule) then
			if rule.count then
				rule.count = rule.count - 1;
				if rule.count <= 0 then table.remove(rules, i); end
			end
			return rule;
		end
	end
end
lib.take_rule = take_rule;

function lib.add_iq_rule(rule)
	if rule.ns then rule.ns = lib.ns_path(rule.ns); end
	table.insert(state.rules, 1, rule);
end

local function payload_of(stanza)
	local child = stanza.tags[1];
	if not child then return nil; end
	if child.name == "wyExtension" then
		return child.tags[1], child.attr.xmlns, true;
	end
	-- The few fixed requests carry their element directly under the iq.
	return child, child.attr.xmlns, false;
end

local function reply_with(stanza, ctx, payload)
	local reply = st.reply(stanza);
	if type(payload) == "string" then
		local parsed, err = require "util.xml".parse(payload);
		if not parsed then
			return st.error_reply(stanza, "wait", "internal-server-error", "bad payload: " .. tostring(err));
		end
		payload = parsed;
	end
	if ctx.wrapped then
		reply:tag("wyExtension", { xmlns = ctx.xmlns });
		if payload then reply:add_child(payload); end
		reply:up();
	elseif payload then
		reply:add_child(payload);
	end
	return reply;
end

-- Handles one IQ request to a service. handlers: [path][tag] = function(ctx).
-- A handler returns the payload element (or XML text) of the answer, true when
-- it answered itself, or nil, error type, condition, text.
-- Returns true when the request was taken (answered, refused or swallowed), nil
-- when nothing here knows it.
function lib.handle_iq(service, handlers, event, send)
	local stanza = event.stanza;
	local iq_type = stanza.attr.type;
	if iq_type ~= "get" and iq_type ~= "set" then return nil; end
	local payload, xmlns, wrapped = payload_of(stanza);
	local path = lib.ns_path(xmlns);
	local tag = payload and payload.name;
	local ctx = {
		stanza = stanza, origin = event.origin, payload = payload, xmlns = xmlns,
		path = path, tag = tag, wrapped = wrapped, service = service,
		domain = lib.domain, state = state, lib = lib, send = send,
	};
	local entry = {
		service = service, from = stanza.attr.from, to = stanza.attr.to, type = iq_type,
		id = stanza.attr.id, ns = xmlns, path = path, tag = tag, xml = tostring(stanza),
		time_ms = lib.now_ms(),
	};
	append_log(state.iq_log, entry);

	local rule = take_rule(state.rules, function(r)
		return (not r.service or r.service == service) and (not r.ns or r.ns == path)
			and (not r.tag or r.tag == tag);
	end);
	if rule then
		entry.outcome = rule.mode;
		if rule.mode == "silent" then return true; end
		if rule.mode == "error" then
			send(st.error_reply(stanza, rule.type or "cancel", rule.condition or "internal-server-error", rule.text));
			return true;
		end
		if rule.mode == "result" then
			send(reply_with(stanza, ctx, rule.xml));
			return true;
		end
		-- "normal" and unknown modes fall through to the handler.
	end

	local by_path = handlers[path];
	local handler = by_path and tag and by_path[tag];
	if not handler then
		entry.outcome = "unhandled";
		return nil;
	end
	local ok, result, etype, condition, text = pcall(handler, ctx);
	if not ok then
		module:log("error", "handler %s %s:%s failed: %s", service, tostring(path), tostring(tag), tostring(result));
		entry.outcome = "error";
		send(st.error_reply(stanza, "wait", "internal-server-error", tostring(result)));
	elseif result == true then
		entry.outcome = "answered";
	elseif result == nil and etype then
		entry.outcome = "error";
		send(st.error_reply(stanza, etype, condition or "bad-request", text));
	else
		entry.outcome = "answered";
		send(reply_with(stanza, ctx, result));
	end
	return true;
end

-- Loads the handler table of a service: "zalvo_svc_<service>.lib.lua" beside the
-- modules, merged with the tables of "zalvo_svc_<service>_<part>.lib.lua" (one
-- feature each). A service without a file has no handlers.
function lib.load_handlers(service)
	local handlers = {};
	local function merge(lib_name)
		for path, tags in pairs(module:require(lib_name)) do
			handlers[path] = handlers[path] or {};
			for tag, fn in pairs(tags) do handlers[path][tag] = fn; end
		end
	end
	local dir = module:get_directory();
	if lfs.attributes(dir .. "/zalvo_svc_" .. service .. ".lib.lua") then merge("zalvo_svc_" .. service); end
	local parts = {};
	for name in lfs.dir(dir) do
		local part = name:match("^(zalvo_svc_" .. service:gsub("%p", "%%%0") .. "_[%w_]+)%.lib%.lua$");
		if part then parts[#parts + 1] = part; end
	end
	table.sort(parts);
	for _, part in ipairs(parts) do merge(part); end
	return handlers;
end

-- Every "zalvo_rpc_*.lib.lua" beside the modules adds JSON-RPC methods.
function lib.load_rpc_methods()
	local methods = {};
	for name in lfs.dir(module:get_directory()) do
		local lib_name = name:match("^(zalvo_rpc_[%w_]+)%.lib%.lua$");
		if lib_name then
			for method, fn in pairs(module:require(lib_name)) do methods[method] = fn; end
		end
	end
	return methods;
end

-- The message that carries a service push: <message><wyEvent xmlns=...>payload</wyEvent></message>.
function lib.event_message(to, path, payload, from, msg_type)
	local msg = st.message({
		to = to, from = from or lib.domain, type = msg_type or "normal",
		id = require "util.id".medium(),
	}):tag("wyEvent", { xmlns = lib.ns(path) });
	if type(payload) == "string" then
		local parsed, err = require "util.xml".parse(payload);
		if not parsed then return nil, err; end
		payload = parsed;
	end
	if payload then msg:add_child(payload); end
	return msg:up();
end

-- Hands a stanza straight to a user's connections: to every resource for a bare
-- JID, to one for a full JID. Returns how many connections got it.
function lib.deliver(to, stanza)
	local node, host, resource = jid.split(to);
	if not node or not host then return 0; end
	if resource then
		local session = prosody.full_sessions[to];
		if not session then return 0; end
		session.send(stanza);
		return 1;
	end
	local bare = prosody.bare_sessions[node .. "@" .. host];
	local count = 0;
	if bare then
		for _, session in pairs(bare.sessions) do
			session.send(st.clone(stanza));
			count = count + 1;
		end
	end
	return count;
end

function lib.user_sessions(bare_jid)
	local list = {};
	local bare = prosody.bare_sessions[bare_jid];
	if bare then
		for _, session in pairs(bare.sessions) do list[#list + 1] = session; end
	end
	return list;
end

return lib;
