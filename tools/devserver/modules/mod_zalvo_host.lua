-- IQs that the client addresses to the server itself (no "to", its own bare JID,
-- or the domain) under the service's namespaces.
local lib = module:require("zalvo_common");
local handlers = lib.load_handlers("self");

local function ours(stanza)
	local child = stanza.tags[1];
	local path = child and lib.ns_path(child.attr.xmlns);
	return path and path:sub(1, 5) == "/ruv/";
end

local function on_iq(event)
	if not ours(event.stanza) then return nil; end
	return lib.handle_iq("self", handlers, event, function(reply) event.origin.send(reply); end);
end

module:hook("iq/self", on_iq, 10);
module:hook("iq/host", on_iq, 10);
