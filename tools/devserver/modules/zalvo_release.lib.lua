-- The client release the server offers (installation rule and version query) and
-- the general settings; seed values, changeable through the control channel. The
-- offered package is served over HTTP (mod_zalvo_release) with its SHA-256, which the
-- version answer carries.
local lib = {};
local hashes = require "util.hashes";

local PACKAGE_NAME = "zalvo_1.0.1_amd64.deb";

local function package_data(size)
	local line = "Zalvo 1.0.1 package of the development server\n";
	local parts, total = {}, 0;
	while total < size do parts[#parts + 1] = line; total = total + #line; end
	return table.concat(parts):sub(1, size);
end

local function package_url(name)
	local domain = module:get_option_string("zalvo_domain", "localhost");
	local ports = module:get_option_array("http_ports", { 5280 });
	return ("http://%s:%d/plugins/rodiruvid/release/%s"):format(domain, tonumber(ports[1]) or 5280, name);
end

local function defaults()
	local data = package_data(300 * 1024);
	return {
		version = "1.0.1",
		downloadURL = package_url(PACKAGE_NAME),
		extControl = "",
		versionLog = { "Faster history", "Fixes for file transfer", "" },
		sha256 = hashes.sha256(data, true),
		package = { name = PACKAGE_NAME, data = data },
	};
end

function lib.get(state)
	state.release = state.release or defaults();
	return state.release;
end

-- Fields as the version answer names them; "packageBytes" makes a new package of that
-- size (and its digest, unless "sha256" is given too).
function lib.set(state, fields)
	local r = lib.get(state);
	for _, key in ipairs({ "version", "downloadURL", "extControl", "versionLog" }) do
		if fields[key] ~= nil then r[key] = fields[key]; end
	end
	local size = tonumber(fields.packageBytes);
	if size then
		r.package.data = package_data(size);
		r.sha256 = hashes.sha256(r.package.data, true);
	end
	if fields.sha256 ~= nil then r.sha256 = fields.sha256; end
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
