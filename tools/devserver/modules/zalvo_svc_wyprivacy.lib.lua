-- Service "wyprivacy": the server's properties (the file store's limits).
local st = require "util.stanza";

local handlers = {};

local PROPERTIES = {
	{ "plugin.ruv.virtualFS.temp.maxUploadFileSize", "52428800" },
	{ "plugin.ruv.virtualFS.image.maxUploadFileSize", "52428800" },
	{ "plugin.ruv.virtualFS.offline.maxUploadFileSize", "1073741824" },
	{ "plugin.ruv.virtualFS.chatRoomShared.maxUploadFileSize", "1073741824" },
	{ "plugin.ruv.virtualFS.maxTransmittingConnections", "10" },
};

handlers["/ruv/privacy"] = {
	getSystemProperties = function()
		local el = st.stanza("getSystemProperties");
		for _, p in ipairs(PROPERTIES) do el:tag("property", { key = p[1], value = p[2] }):up(); end
		return el;
	end,
};

return handlers;
