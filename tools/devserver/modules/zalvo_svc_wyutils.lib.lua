-- Service "wyutils": server time.
local st = require "util.stanza";

local handlers = {};

handlers["/ruv/utils"] = {
	getTime = function(ctx)
		return st.stanza("getTime"):text_tag("UTC", ctx.lib.server_utc_text());
	end,
};

return handlers;
