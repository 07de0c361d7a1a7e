-- The JSON-RPC 2.0 plug-in at /plugins/rodiruvid/jsonrpc. Methods come from the
-- "zalvo_rpc_*.lib.lua" files beside the modules; tests can override any method
-- through the control channel (an error, a result, a raw body, or no answer).
module:depends("http");
local json = require "util.json";

local lib = module:require("zalvo_common");
local state = lib.state;
local methods = lib.load_rpc_methods();

local function answer(id, key, value)
	return json.encode({ jsonrpc = "2.0", id = id, [key] = value });
end

local function handle(event)
	local request, response = event.request, event.response;
	response.headers.content_type = "application/json; charset=utf-8";
	local body = request.body or "";
	local call = json.decode(body);
	local method = type(call) == "table" and call.method or nil;
	lib.append_log(state.rpc_log, { method = method, body = body, time_ms = lib.now_ms() });
	if type(call) ~= "table" then
		return answer(json.null, "error", { code = -32700, message = "Parse error" });
	end
	local id = call.id;
	if id == nil then id = json.null; end
	if type(method) ~= "string" then
		return answer(id, "error", { code = -32600, message = "Invalid Request" });
	end

	local rule = lib.take_rule(state.rpc_rules, function(r)
		return r.method == nil or r.method == method;
	end);
	if rule then
		if rule.mode == "silent" then return true; end
		if rule.mode == "raw" then
			response.status_code = rule.status or 200;
			return rule.body or "";
		end
		if rule.status then response.status_code = rule.status; end
		if rule.mode == "error" then
			return answer(id, "error", rule.error or { code = -32000, message = "error" });
		end
		if rule.mode == "result" then
			return answer(id, "result", rule.result == nil and json.null or rule.result);
		end
	end

	local fn = methods[method];
	if not fn then
		return answer(id, "error", { code = -32601, message = "Method not found" });
	end
	local params = call.params;
	if type(params) ~= "table" then params = {}; end
	local ok, result, err = pcall(fn, params, { state = state, lib = lib, domain = lib.domain });
	if not ok then
		module:log("error", "%s failed: %s", method, tostring(result));
		return answer(id, "error", { code = -32603, message = "Internal error" });
	end
	if result == nil then
		return answer(id, "error", err or { code = -32000, message = "error" });
	end
	return answer(id, "result", result);
end

module:provides("http", {
	name = "zalvo_jsonrpc",
	default_path = "/plugins/rodiruvid/jsonrpc",
	route = { ["POST"] = handle, ["POST /"] = handle },
});
