-- Service "wyvfs": the file store's requests. Download tokens guard the store's
-- files (the directory digest and the members' pictures).
local st = require "util.stanza";

local orglib = module:require("zalvo_org");

local handlers = {};

handlers["/ruv/filesystem"] = {
	applyDownloadToken = function()
		return st.stanza("applyDownloadToken"):text_tag("token", orglib.new_token());
	end,
};

return handlers;
