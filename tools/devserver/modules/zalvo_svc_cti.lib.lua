-- Service "cti": the SIP settings of the service. The SIP server and both session
-- border controllers are the Kamailio beside the server (tools/devserver/sipserver.py).
local st = require "util.stanza";

local handlers = {};

handlers["/ruv/cti"] = {
	getPrivacySipConfig = function(ctx)
		local sbc = ctx.domain .. ":5060";
		return st.stanza("getPrivacySipConfig")
			:text_tag("sipServer", ctx.domain)
			:text_tag("sbcServer", sbc .. ";" .. sbc)
			:text_tag("state", "1")
			:text_tag("useDTMFInnerFlag", "true")
			:text_tag("speechCodec", "PCMU")
			:text_tag("callPrefix", "");
	end,
	getPrivacyConfig = function(ctx)
		return st.stanza("getPrivacyConfig")
			:text_tag("isExtCallLimitEnabled", "false")
			:text_tag("availableMinute", "0");
	end,
};

return handlers;
