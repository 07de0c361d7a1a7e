-- The client release the server offers (installation rule and version query) and
-- the general settings; seed values, changeable through the control channel.
local lib = {};

local function defaults()
	return {
		version = "1.0.1",
		downloadURL = "http://downloads.zalvo.invalid/zalvo-1.0.1.tar.gz",
		extControl = "",
		versionLog = { "Faster history", "Fixes for file transfer", "" },
	};
end

function lib.get(state)
	state.release = state.release or defaults();
	return state.release;
end

function lib.set(state, fields)
	local r = lib.get(state);
	for _, key in ipairs({ "version", "downloadURL", "extControl", "versionLog" }) do
		if fields[key] ~= nil then r[key] = fields[key]; end
	end
	return r;
end

function lib.general_config(state)
	state.general_config = state.general_config or {
		["web.serviceLicense.url"] = "http://www.zalvo.invalid/license.html",
		["web.customerService.url"] = "http://www.zalvo.invalid/service.html",
	};
	return state.general_config;
end

function lib.reset(state)
	state.release = nil;
	state.general_config = nil;
	state.auth_codes = nil;
end

return lib;
