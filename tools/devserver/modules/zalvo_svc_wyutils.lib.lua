-- Service "wyutils": server time and tenant creation.
local st = require "util.stanza";

local orglib = module:require("zalvo_org");

local handlers = {};

handlers["/ruv/utils"] = {
	getTime = function(ctx)
		return st.stanza("getTime"):text_tag("UTC", ctx.lib.server_utc_text());
	end,

	-- The organisation service's tenant becomes the new one, with its departments.
	createTenement = function(ctx)
		local name = orglib.child(ctx.payload, "name");
		local text = name and name:get_text() or "";
		if text == "" then return nil, "modify", "bad-request", "name missing"; end
		local org = orglib.get();
		org.tenant.valid = true;
		org.tenant.id = "t-" .. require "util.id".short();
		org.tenant.name = text;
		return orglib.tenement_element("createTenement", org, true);
	end,
};

return handlers;
