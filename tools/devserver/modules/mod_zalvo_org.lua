-- The organisation service's files over HTTP, each needing a download token
-- ("?token=" from applyDownloadToken): the directory digest
-- (/plugins/rodiruvid/org/digest/OrgDigest.csv.gz) and the members' pictures
-- (/plugins/rodiruvid/org/avatar/<user>.png, thumbnail query accepted).
module:depends("http");
local base64 = require "util.encodings".base64;

local orglib = module:require("zalvo_org");

local function token_of(request)
	local query = request.url and request.url.query;
	return query and query:match("token=([^&]+)");
end

local function file_bytes(path)
	local f = path and io.open(path, "rb");
	if not f then return nil; end
	local data = f:read("*a");
	f:close();
	return data;
end

local function digest(event, name)
	if not orglib.token_valid(token_of(event.request)) then return 401; end
	if name ~= "OrgDigest.csv.gz" then return 404; end
	local org = orglib.get();
	local mode = org.digest_mode;
	if mode == "missing" then return 404; end
	local data;
	if mode == "corrupt" then
		data = "this is not gzip data\n";
	else
		local path, err = orglib.write_digest(org);
		data = file_bytes(path);
		if not data then
			module:log("error", "digest: %s", tostring(err));
			return 500;
		end
		if mode == "cut" then data = data:sub(1, math.max(1, #data // 2)); end
	end
	event.response.headers.content_type = "application/gzip";
	return data;
end

local function avatar(event, name)
	if not orglib.token_valid(token_of(event.request)) then return 401; end
	local user = name:match("^([%w%._%-]+)%.png$");
	local org = orglib.get();
	-- Public accounts' pictures are served here too, under the account's node.
	local publib = module:require("zalvo_public");
	local public_account = user and publib.find(publib.account_jid(user));
	if not user or not (org.members[orglib.jid_of(user)] or public_account) then return 404; end
	event.response.headers.content_type = "image/png";
	return base64.decode(orglib.AVATAR_PNG_BASE64);
end

module:provides("http", {
	name = "zalvo_org",
	default_path = "/plugins/rodiruvid/org",
	route = { ["GET /digest/*"] = digest, ["GET /avatar/*"] = avatar },
});
