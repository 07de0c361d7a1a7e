-- Control commands for accounts, verification codes and the offered release.
local lib = module:require("zalvo_common");
local release = module:require("zalvo_release");
local state = lib.state;

local commands = {};

-- The pending verification codes by number: what the text message would say.
commands["GET auth-codes"] = function(_, ctl)
	local out = {};
	local c = state.auth_codes;
	for phone, pending in pairs(c and c.by_phone or {}) do
		out[phone] = { code = pending.code, purpose = pending.purpose, channel = pending.channel };
	end
	return ctl.ok({ codes = out });
end

-- {phone}: the pending code of the number is out of date, as ten minutes later.
commands["POST expire-auth-code"] = function(args, ctl)
	local c = state.auth_codes;
	local pending = c and c.by_phone[args.phone or ""];
	if not pending then return ctl.fail("no pending code"); end
	pending.expires = 0;
	return ctl.ok();
end

-- {version, downloadURL, extControl, versionLog}: the release the server offers.
commands["POST release"] = function(args, ctl)
	release.set(state, args);
	return ctl.ok();
end

return { commands = commands, reset = function() release.reset(state); end };
