-- The offered client package over HTTP: /plugins/rodiruvid/release/<name>.
module:depends("http");
local lib = module:require("zalvo_common");
local release = module:require("zalvo_release");

local function package(event, name)
	local r = release.get(lib.state);
	if not r.package or name ~= r.package.name then return 404; end
	event.response.headers.content_type = "application/vnd.debian.binary-package";
	return r.package.data;
end

module:provides("http", {
	name = "zalvo_release",
	default_path = "/plugins/rodiruvid/release",
	route = { ["GET /*"] = package },
});
