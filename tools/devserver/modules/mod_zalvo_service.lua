-- One service JID ("wyutils.<domain>" ...) as an internal component. Its
-- requests go to the handlers of "zalvo_svc_<service>.lib.lua"; a request that no
-- handler knows is refused. With zalvo_silent the service never answers (for
-- time-outs).
local st = require "util.stanza";

local lib = module:require("zalvo_common");
local service = module.host:match("^([^.]+)%.") or module.host;
local handlers = lib.load_handlers(service);
-- A service that takes messages too has "zalvo_msg_<service>.lib.lua": a function of
-- (event, send).
local on_message;
do
	local file = module:get_directory() .. "/zalvo_msg_" .. service .. ".lib.lua";
	if require "lfs".attributes(file) then on_message = module:require("zalvo_msg_" .. service); end
end
local silent = module:get_option_boolean("zalvo_silent", false);

local function send(stanza) module:send(stanza); end

local function on_iq(event)
	local stanza = event.stanza;
	local iq_type = stanza.attr.type;
	if iq_type ~= "get" and iq_type ~= "set" then return true; end
	if silent then
		lib.append_log(lib.state.iq_log, {
			service = service, from = stanza.attr.from, to = stanza.attr.to, type = iq_type,
			id = stanza.attr.id, xml = tostring(stanza), outcome = "silent", time_ms = lib.now_ms(),
		});
		return true;
	end
	if lib.handle_iq(service, handlers, event, send) then return true; end
	send(st.error_reply(stanza, "cancel", "feature-not-implemented"));
	return true;
end

for _, kind in ipairs({ "host", "bare", "full" }) do
	module:hook("iq/" .. kind, on_iq, 10);
	module:hook("message/" .. kind, function(event)
		if on_message and not silent then on_message(event, send); end
		return true;
	end, 10);
	module:hook("presence/" .. kind, function() return true; end, 10);
end
