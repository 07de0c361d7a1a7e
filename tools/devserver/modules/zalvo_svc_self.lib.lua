-- Requests answered by the server itself.
local st = require "util.stanza";

local handlers = {};

-- The user's SIP account: <querysipaccount><accountitem .../></querysipaccount>.
handlers["/ruv/groupanduser"] = {
	querysipaccount = function(ctx)
		local user = require "util.jid".node(ctx.stanza.attr.from);
		local account = ctx.state.accounts.get(user);
		if not account then return nil, "cancel", "item-not-found"; end
		local sip = account.sip or {};
		return st.stanza("querysipaccount", { xmlns = ctx.xmlns })
			:tag("accountitem", {
				type = sip.type or "sip",
				username = sip.username or account.mobile or user,
				password = sip.password or account.password,
				server = sip.server or ctx.domain,
				port = tostring(sip.port or "5060"),
			}):up();
	end,
};

return handlers;
