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

-- {version, downloadURL, extControl, versionLog}: the release the server offers.
commands["POST release"] = function(args, ctl)
	release.set(state, args);
	return ctl.ok();
end

return { commands = commands, reset = function() release.reset(state); end };
