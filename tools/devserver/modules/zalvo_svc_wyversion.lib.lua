-- Service "wyversion": the client release the server offers.
local st = require "util.stanza";
local release = module:require("zalvo_release");

local handlers = {};

handlers["/ruv/version"] = {
	queryVersion = function(ctx)
		local r = release.get(ctx.state);
		local answer = st.stanza("queryVersion")
			:text_tag("version", r.version)
			:text_tag("downloadURL", r.downloadURL)
			:text_tag("extControl", r.extControl)
			:text_tag("sha256", r.sha256 or "")
			:tag("versionLog");
		for _, line in ipairs(r.versionLog) do answer:text_tag("item", line); end
		return answer:up();
	end,
};

return handlers;
