-- JSON-RPC methods about accounts.
local methods = {};

-- The login's account look-up: the key is what the user typed (user name, mobile
-- number or bare JID); the answer names the account that logs in.
methods["utils.client.searchUsername"] = function(params, ctx)
	local name, account = ctx.state.accounts.find(params.key);
	if not name or account.status == "delete" then
		return nil, { code = 1001, message = "user not found" };
	end
	return {
		username = name,
		status = account.status or "normal",
		jid = name .. "@" .. ctx.domain,
		mobile = account.mobile or "",
		name = account.display or name,
	};
end

return methods;
